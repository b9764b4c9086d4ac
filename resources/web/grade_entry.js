// The grade-entry grid: moving through a column with the keyboard, saving a mark when the cursor leaves its
// cell, pasting a column from a spreadsheet, undoing the last change group. The page only carries texts: the
// application reads every text, checks every right and writes every mark, and answers with what the cells show.
(function () {
  'use strict';

  const DURATIONS = { info: 4000, success: 4000, warning: 6000, danger: 6000 };
  let undoStack = [];
  let undoFor = null;
  let savedAt = null;

  function notify(message, tone) {
    if (!message) return;
    document.dispatchEvent(new CustomEvent('moranda:notices', {
      detail: { list: [{ message, tone, duration: DURATIONS[tone] }] },
    }));
  }

  const gridOf = (element) => element.closest && element.closest('[data-grade-grid]');
  const inputsOf = (grid) => Array.from(grid.querySelectorAll('.grade-input'));
  const studentOf = (input) => input.closest('tr').dataset.student;
  const editable = (grid) => grid.hasAttribute('data-editable');

  // What a cell shows when the cursor is elsewhere: the text being typed, the mark, or nothing with the code's
  // small label beside it.
  function render(input) {
    const cell = input.closest('td');
    const label = cell.querySelector('.grade-code');
    const warning = cell.querySelector('.grade-warning');
    const typing = input.dataset.typed === '1';
    if (!typing) input.value = document.activeElement === input ? input.dataset.entry : input.dataset.display;
    label.textContent = typing || document.activeElement === input ? '' : input.dataset.codeLabel;
    label.classList.toggle('grade-code--nj', input.hasAttribute('data-unjustified'));
    const invalid = input.dataset.invalid || '';
    warning.hidden = !invalid;
    warning.title = invalid;
    input.title = invalid;
    input.setAttribute('aria-invalid', invalid ? 'true' : 'false');
    cell.classList.toggle('is-pending', input.dataset.pending === '1');
  }

  function setStored(input, cell) {
    input.dataset.entry = cell.entry;
    input.dataset.display = cell.display;
    input.dataset.codeLabel = cell.codeLabel;
    input.toggleAttribute('data-unjustified', !!cell.unjustified);
    delete input.dataset.typed;
    delete input.dataset.invalid;
    delete input.dataset.pending;
  }

  function inputFor(grid, student) {
    return inputsOf(grid).find((input) => studentOf(input) === student);
  }

  function post(address, fields) {
    const body = new URLSearchParams();
    fields.forEach(([name, value]) => body.append(name, value));
    return fetch(address, { method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  }

  async function refreshFooter(grid) {
    const fields = [['evaluation', grid.dataset.evaluation]];
    inputsOf(grid).filter((input) => input.dataset.invalid).forEach((input) => {
      fields.push(['note', studentOf(input) + ':' + input.value]);
    });
    const answer = await post('/notes/saisie/pied', fields);
    if (!answer.ok) return;
    const footer = document.getElementById('saisie-pied');
    if (!footer) return;
    footer.innerHTML = await answer.text();
    if (window.htmx) window.htmx.process(footer);
  }

  function showSaved() {
    const line = document.getElementById('saisie-enregistre');
    if (!line || savedAt === null) return;
    const seconds = Math.max(0, Math.floor((Date.now() - savedAt) / 1000));
    line.textContent = 'Enregistré sur ce poste ' + (seconds < 60 ? 'il y a ' + seconds + ' s' : 'il y a ' + Math.floor(seconds / 60) + ' min');
  }
  setInterval(showSaved, 1000);

  // Applies the application's answer to a write: the stored cells, the texts refused, the undo step.
  function applyAnswer(grid, answer, pushUndo) {
    (answer.cells || []).forEach((cell) => {
      const input = inputFor(grid, cell.student);
      if (!input) return;
      setStored(input, cell);
      render(input);
    });
    (answer.invalid || answer.rejected || []).forEach((item) => {
      const input = inputFor(grid, item.student);
      if (!input) return;
      delete input.dataset.pending;
      input.dataset.typed = '1';
      input.dataset.invalid = item.message;
      if (item.raw !== undefined) input.value = item.raw;
      render(input);
    });
    if (answer.ok && answer.group && answer.group.length) {
      if (pushUndo) undoStack.push(answer.group);
      savedAt = Date.now();
      showSaved();
    }
  }

  async function write(grid, students, texts, options) {
    const fields = [['evaluation', grid.dataset.evaluation]];
    // One field per cell: identical repeated fields would be read as one.
    students.forEach((student, i) => fields.push(['note', student + ':' + texts[i]]));
    if (options.undo) fields.push(['annulation', '1']);
    let answer;
    try {
      const response = await post('/notes/saisie/ecrire', fields);
      answer = response.ok ? await response.json() : { ok: false };
    } catch (e) {
      answer = { ok: false };
    }
    return answer;
  }

  // Saves the text typed in a cell once the cursor has left it. The typed mark stays shown while it is being
  // written and gives way to the stored one, or to the previous one with the application's message when the
  // write is refused.
  async function commit(input) {
    const grid = gridOf(input);
    if (!grid || !editable(grid) || input.dataset.typed !== '1' || input.dataset.pending === '1') return;
    input.dataset.pending = '1';
    render(input);
    const answer = await write(grid, [studentOf(input)], [input.value], {});
    delete input.dataset.pending;
    if (answer.ok) {
      delete input.dataset.typed;
      delete input.dataset.invalid;
      applyAnswer(grid, answer, true);
      render(input);
    } else if (answer.invalid) {
      applyAnswer(grid, answer, false);
    } else {
      delete input.dataset.typed;
      delete input.dataset.invalid;
      render(input);
      notify(answer.message || "Impossible d'enregistrer la note.", 'danger');
    }
    refreshFooter(grid);
  }

  function move(input, step) {
    const list = inputsOf(gridOf(input));
    const next = list[list.indexOf(input) + step];
    if (next) next.focus();
    else commit(input);
  }

  async function undo(grid) {
    const group = undoStack.pop();
    if (!group) {
      notify('Aucune modification à annuler.', 'info');
      return;
    }
    const answer = await write(grid, group.map((c) => c.student), group.map((c) => c.previous), { undo: true });
    if (answer.ok) {
      applyAnswer(grid, answer, false);
      const first = inputFor(grid, group[0].student);
      if (first) first.focus();
      notify(answer.notice, 'success');
    } else {
      undoStack.push(group);
      notify(answer.message || "Impossible d'enregistrer la note.", 'danger');
    }
    refreshFooter(grid);
  }

  async function paste(input, text) {
    const grid = gridOf(input);
    const row = inputsOf(grid).indexOf(input);
    const fields = [['evaluation', grid.dataset.evaluation], ['ligne', String(row)], ['texte', text]];
    inputsOf(grid).forEach((cell) => fields.push(['eleve', studentOf(cell)]));
    let answer;
    try {
      const response = await post('/notes/saisie/coller', fields);
      answer = response.ok ? await response.json() : { ok: false };
    } catch (e) {
      answer = { ok: false };
    }
    if (answer.ok) {
      applyAnswer(grid, answer, true);
      notify(answer.notice, answer.tone);
    } else {
      applyAnswer(grid, answer, false);
      notify(answer.message || "Impossible d'enregistrer la note.", 'danger');
    }
    refreshFooter(grid);
  }

  document.addEventListener('focusin', (event) => {
    const input = event.target;
    if (!input.matches || !input.matches('.grade-input')) return;
    render(input);
    input.select();
  });

  document.addEventListener('focusout', (event) => {
    const input = event.target;
    if (!input.matches || !input.matches('.grade-input')) return;
    render(input);
    commit(input);
  });

  document.addEventListener('input', (event) => {
    const input = event.target;
    if (input.matches && input.matches('.grade-input')) input.dataset.typed = '1';
    if (input.matches && input.matches('[data-filter="digits"]')) input.value = input.value.replace(/[^0-9]/g, '');
    if (input.dataset && input.dataset.enables) {
      const button = document.getElementById(input.dataset.enables);
      if (button) button.disabled = input.value.trim().length < Number(input.dataset.minLength || 1);
    }
  });

  document.addEventListener('keydown', (event) => {
    const input = event.target;
    if (!input.matches || !input.matches('.grade-input')) return;
    const grid = gridOf(input);
    if (event.key === 'Enter' || event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      move(input, event.key === 'ArrowUp' || (event.key === 'Enter' && event.shiftKey) ? -1 : 1);
    } else if (event.key === 'Escape') {
      delete input.dataset.typed;
      delete input.dataset.invalid;
      render(input);
      input.select();
      refreshFooter(grid);
    } else if ((event.ctrlKey || event.metaKey) && (event.key === 'z' || event.key === 'Z')) {
      event.preventDefault();
      if (input.dataset.typed === '1') {
        delete input.dataset.typed;
        delete input.dataset.invalid;
        render(input);
        refreshFooter(grid);
      } else if (editable(grid)) {
        undo(grid);
      }
    }
  });

  document.addEventListener('paste', (event) => {
    const input = event.target;
    if (!input.matches || !input.matches('.grade-input')) return;
    const grid = gridOf(input);
    const text = (event.clipboardData || window.clipboardData).getData('text');
    if (!editable(grid) || !/[\n\t]/.test(text)) return;
    event.preventDefault();
    delete input.dataset.typed;
    paste(input, text);
  });

  document.addEventListener('click', (event) => {
    const name = event.target.closest && event.target.closest('[data-focus-row]');
    if (name) name.closest('tr').querySelector('.grade-input').focus();
    const error = event.target.closest && event.target.closest('[data-goto-row]');
    if (error) {
      const grid = document.querySelector('[data-grade-grid]');
      const input = grid && inputsOf(grid)[Number(error.dataset.gotoRow)];
      if (input) input.focus();
    }
  });

  // "+ Nouvelle évaluation" in the evaluation list opens the dialog rather than another evaluation.
  document.addEventListener('change', (event) => {
    const select = event.target;
    if (!select.matches || !select.matches('[data-new-evaluation]') || select.value !== 'nouvelle') return;
    event.stopPropagation();
    const chosen = Array.from(select.options).find((option) => option.defaultSelected);
    select.value = chosen ? chosen.value : '';
    if (window.htmx) window.htmx.ajax('GET', select.dataset.newEvaluation, { target: '#dialogue', swap: 'innerHTML' });
  }, true);

  // A grid opened for entry starts on the first row without a mark; another evaluation starts a new undo stack.
  function start() {
    const grid = document.querySelector('[data-grade-grid]');
    if (!grid) return;
    if (undoFor !== grid.dataset.evaluation) {
      undoStack = [];
      savedAt = null;
      undoFor = grid.dataset.evaluation;
    }
    inputsOf(grid).forEach(render);
    if (!editable(grid) || grid.dataset.started) return;
    grid.dataset.started = '1';
    const list = inputsOf(grid);
    const first = list.find((input) => input.dataset.entry === '') || list[0];
    if (first) first.focus();
  }
  document.addEventListener('DOMContentLoaded', start);
  document.addEventListener('htmx:afterSettle', start);
})();

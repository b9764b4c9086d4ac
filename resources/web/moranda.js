// The little the screens need on the page itself: notices (toasts), menus and sheets, dialogs, and the
// protection of forms being edited from live refresh. Everything else is rendered by the application.
(function () {
  'use strict';

  const MAX_NOTICES = 4;

  // Notices: newest at the bottom, at most four on screen; a duration of 0 keeps the notice until closed.
  function showNotice(notice) {
    const stack = document.getElementById('notices');
    if (!stack || !notice || !notice.message) return;
    const toast = document.createElement('div');
    toast.className = 'toast toast--' + (notice.tone || 'info');
    toast.setAttribute('role', notice.tone === 'danger' ? 'alert' : 'status');
    const text = document.createElement('div');
    text.className = 'toast__message';
    text.textContent = notice.message;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'icon-button';
    close.setAttribute('aria-label', 'Fermer la notification');
    close.textContent = '×';
    close.addEventListener('click', () => toast.remove());
    toast.append(text, close);
    stack.append(toast);
    while (stack.children.length > MAX_NOTICES) stack.firstElementChild.remove();
    const duration = Number(notice.duration);
    if (duration > 0) setTimeout(() => toast.remove(), duration);
  }

  function showPageNotices() {
    const app = document.getElementById('app');
    if (!app || !app.dataset.notices) return;
    let list = [];
    try { list = JSON.parse(app.dataset.notices); } catch (e) { list = []; }
    app.dataset.notices = '';
    list.forEach(showNotice);
  }

  document.addEventListener('moranda:notices', (event) => {
    (event.detail && event.detail.list || []).forEach(showNotice);
  });

  // Files written or opened by the application report back here.
  window.addEventListener('moranda:file-notice', (event) => {
    const detail = event.detail || {};
    const message = String(detail.message || '').slice(0, 300);
    if (detail.tone === 'danger') showNotice({ message, tone: 'danger', duration: 10000 });
    else showNotice({ message, tone: 'success', duration: 4000 });
  });

  // A region that refreshes itself leaves a form being edited alone, and catches up once it is left.
  function editing(region) {
    const active = document.activeElement;
    if (active && region.contains(active) && active.matches('input, select, textarea')) return true;
    return !!region.querySelector('form[data-dirty]');
  }

  document.addEventListener('input', (event) => {
    const form = event.target.closest && event.target.closest('form');
    if (form) form.dataset.dirty = '1';
  });

  document.addEventListener('htmx:confirm', (event) => {
    const trigger = event.detail.elt;
    const region = trigger.dataset && trigger.dataset.liveFor && document.getElementById(trigger.dataset.liveFor);
    if (!region) return;
    if (editing(region)) {
      event.preventDefault();
      trigger.dataset.stale = '1';
    }
  });

  document.addEventListener('focusout', () => {
    setTimeout(() => {
      document.querySelectorAll('[data-live-for][data-stale]').forEach((trigger) => {
        const region = document.getElementById(trigger.dataset.liveFor);
        if (!region || editing(region)) return;
        delete trigger.dataset.stale;
        htmx.trigger(trigger, 'moranda:refresh');
      });
    }, 0);
  });

  // Menus close on a click outside them and on Escape.
  document.addEventListener('click', (event) => {
    document.querySelectorAll('details[data-menu][open]').forEach((menu) => {
      if (!menu.contains(event.target)) menu.removeAttribute('open');
    });
    const opener = event.target.closest('[data-open-sheet]');
    if (opener) {
      const sheet = document.getElementById(opener.dataset.openSheet);
      if (sheet) sheet.showModal();
    }
    if (event.target.closest('[data-close-sheet]')) event.target.closest('dialog').close();
    if (event.target.matches('dialog.sheet')) event.target.close();
    if (event.target.closest('dialog.sheet a')) event.target.closest('dialog').close();
    if (event.target.closest('[data-close-dialog]')) {
      const dialog = event.target.closest('dialog');
      if (dialog) { dialog.close(); if (!dialog.hasAttribute('data-kept')) dialog.remove(); }
    }
    if (event.target.closest('[data-reload]')) {
      event.preventDefault();
      window.location.reload();
    }
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    document.querySelectorAll('details[data-menu][open]').forEach((menu) => menu.removeAttribute('open'));
  });

  // Caps lock warning under a password field.
  document.addEventListener('keyup', (event) => {
    if (!event.target.matches || !event.target.matches('[data-caps-lock]') || !event.getModifierState) return;
    const warning = event.target.closest('form').querySelector('.caps-lock');
    if (warning) warning.hidden = !event.getModifierState('CapsLock');
  });

  // Typing masks: acronyms and workstation codes in capitals A–Z and 0–9, identifiers in lower case without
  // spaces. A field marked by the user stops following its suggestion.
  document.addEventListener('input', (event) => {
    const field = event.target;
    if (!field.matches) return;
    if (field.matches('[data-filter="acronym"]')) field.value = field.value.toUpperCase().replace(/[^A-Z0-9]/g, '');
    if (field.matches('[data-filter="login"]')) field.value = field.value.toLowerCase().replace(/\s/g, '');
    if (field.dataset.marks) {
      const mark = document.getElementById(field.dataset.marks);
      if (mark) mark.value = '1';
    }
  });

  // Guinean telephone fields keep nine digits, shown in groups of 3, 2, 2 and 2 after the fixed "+224"; a
  // whole number pasted with its country prefix keeps its own nine digits.
  document.addEventListener('input', (event) => {
    const field = event.target;
    if (!field.matches || !field.matches('[data-filter="phone"]')) return;
    let digits = field.value.replace(/[^0-9]/g, '');
    if (digits.startsWith('00224')) digits = digits.slice(5);
    else if (digits.length === 12 && digits.startsWith('224')) digits = digits.slice(3);
    digits = digits.slice(0, 9);
    field.value = [digits.slice(0, 3), digits.slice(3, 5), digits.slice(5, 7), digits.slice(7, 9)].filter(Boolean).join(' ');
  });

  // Date fields are typed day first: the slashes come by themselves after the day and the month while the
  // user types digits. A date typed with one-digit parts ("7/4/2012") is left as typed; the server reads both.
  document.addEventListener('input', (event) => {
    const field = event.target;
    if (!field.matches || !field.matches('[data-filter="date"]')) return;
    if (event.inputType && !event.inputType.startsWith('insert')) return;
    if (!/^[0-9/]*$/.test(field.value) || field.value.endsWith('/')) return;
    const parts = field.value.split('/');
    if (parts.slice(0, -1).some((part) => part.length !== 2)) return;
    const digits = field.value.replace(/\//g, '').slice(0, 8);
    field.value = [digits.slice(0, 2), digits.slice(2, 4), digits.slice(4, 8)].filter(Boolean).join('/');
  });

  // Names are put in their stored form on leaving the field: family names in capitals, given names (and
  // places) with a capital at the start and after a space, an apostrophe or a hyphen.
  document.addEventListener('change', (event) => {
    const field = event.target;
    if (!field.matches || !field.matches('[data-normalise]')) return;
    const collapsed = field.value.trim().replace(/\s+/g, ' ');
    if (field.dataset.normalise === 'last-name') field.value = collapsed.toUpperCase();
    else field.value = collapsed.toLowerCase().replace(/(^|[ '-])(\p{L})/gu, (all, before, letter) => before + letter.toUpperCase());
  }, true);

  // Lists: a click on a row opens it (not on its links, buttons or menus); "/" outside a field goes to the
  // search field, Escape in it empties it.
  document.addEventListener('click', (event) => {
    const row = event.target.closest && event.target.closest('tr[data-href]');
    if (!row || event.target.closest('a, button, summary, details, input, select, label')) return;
    window.location.assign(row.dataset.href);
  });

  document.addEventListener('keydown', (event) => {
    const search = document.querySelector('[data-search-shortcut]');
    if (!search) return;
    const inField = event.target.closest && event.target.closest('input, select, textarea, dialog, [contenteditable]');
    if (event.key === '/' && !inField && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      search.focus();
    } else if (event.key === 'Escape' && event.target === search && search.value) {
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });

  // PIN fields keep digits only, four at most; the lock screen's PIN is sent at the fourth digit.
  document.addEventListener('input', (event) => {
    const field = event.target;
    if (!field.matches || !field.matches('[data-pin], [data-digits]')) return;
    field.value = field.value.replace(/[^0-9]/g, '').slice(0, field.maxLength > 0 ? field.maxLength : 4);
    if (field.matches('[data-pin]') && field.value.length === 4) field.form.requestSubmit();
  });

  // The idle lock: without mouse, keyboard, touch or wheel activity for the workstation's number of
  // minutes, the session locks. Checked every 15 seconds.
  let lastActivity = Date.now();
  ['mousemove', 'keydown', 'mousedown', 'touchstart', 'wheel'].forEach((name) =>
    document.addEventListener(name, () => { lastActivity = Date.now(); }, { passive: true }));
  setInterval(() => {
    const app = document.getElementById('app');
    const minutes = app && Number(app.dataset.autoLockMinutes);
    if (!minutes || locked() || Date.now() - lastActivity <= minutes * 60000) return;
    lastActivity = Date.now();
    htmx.ajax('POST', '/session/verrouiller', { target: '#verrou', select: 'unset', swap: 'innerHTML' });
  }, 15000);

  // The lock lies over the page and keeps it as it was: the page under it takes no focus and no click, its
  // regions wait, and they catch up once it is unlocked.
  function locked() {
    return !!document.querySelector('#verrou .lock');
  }

  function followLock() {
    const isLocked = locked();
    document.querySelectorAll('#app > .shell, #dialogue').forEach((part) => part.toggleAttribute('inert', isLocked));
    if (isLocked) {
      document.querySelectorAll('details[data-menu][open]').forEach((menu) => menu.removeAttribute('open'));
      return;
    }
    document.querySelectorAll('[data-live-for][data-stale]').forEach((trigger) => {
      const region = document.getElementById(trigger.dataset.liveFor);
      if (!region || editing(region)) return;
      delete trigger.dataset.stale;
      htmx.trigger(trigger, 'moranda:refresh');
    });
  }

  document.addEventListener('htmx:confirm', (event) => {
    const trigger = event.detail.elt;
    if (locked() && trigger.dataset && trigger.dataset.liveFor) {
      event.preventDefault();
      trigger.dataset.stale = '1';
    }
  });

  // Leaving a settings section with unsaved changes asks first: ignore them, stay, or save then leave.
  function unsavedChanges() {
    const bar = document.querySelector('#barre[data-unsaved]');
    return bar ? bar.dataset.unsaved : '';
  }

  function askBeforeLeaving(target) {
    const dialog = document.createElement('dialog');
    dialog.className = 'modal';
    dialog.setAttribute('aria-labelledby', 'quitter-titre');
    dialog.innerHTML = '<div class="modal__head"><h2 id="quitter-titre"></h2></div>'
      + '<div class="modal__body"><p></p><div class="actions">'
      + '<button type="button" class="button button--ghost" data-choice="ignore">Ignorer</button>'
      + '<button type="button" class="button button--ghost" data-choice="stay">Rester</button>'
      + '<button type="button" class="button" data-choice="save">Enregistrer</button></div></div>';
    dialog.querySelector('h2').textContent = 'Enregistrer les modifications avant de quitter ?';
    dialog.querySelector('p').textContent = unsavedChanges();
    dialog.addEventListener('click', (event) => {
      const choice = event.target.dataset && event.target.dataset.choice;
      if (!choice) return;
      dialog.close();
      if (choice === 'ignore') window.location.assign(target);
      if (choice === 'save') {
        const form = document.getElementById('section');
        const after = document.createElement('input');
        after.type = 'hidden';
        after.name = 'apres';
        after.value = target;
        form.append(after);
        form.querySelector('#barre button[type="submit"]').click();
      }
    });
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
  }

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[href]');
    if (!link || link.hasAttribute('data-discard') || link.target === '_blank' || !unsavedChanges()) return;
    const url = new URL(link.href, window.location.href);
    if (url.origin !== window.location.origin) return;
    event.preventDefault();
    event.stopPropagation();
    askBeforeLeaving(url.pathname + url.search);
  }, true);

  window.addEventListener('beforeunload', (event) => {
    if (unsavedChanges()) event.preventDefault();
  });

  // Boxes that show or hide a part of the form (a head title for each chosen cycle).
  document.addEventListener('change', (event) => {
    const box = event.target;
    if (!box.matches || !box.matches('[data-shows]')) return;
    const part = document.getElementById(box.dataset.shows);
    if (part) part.hidden = !box.checked;
  });

  // A form that comes back refused brings the user to its first problem: the cursor goes into the first field
  // in error shown on screen, else the list of problems is brought into view. Returns whether one was found.
  function showFirstProblem(root) {
    const shown = (element) => element.getClientRects().length > 0;
    const error = Array.from(root.querySelectorAll('.field-error')).find(shown);
    const field = error && error.closest('.field');
    const input = field && Array.from(field.querySelectorAll('input:not([type="hidden"]), select, textarea')).find(shown);
    if (input) {
      input.focus({ preventScroll: true });
      input.scrollIntoView({ block: 'center' });
      return true;
    }
    const problems = Array.from(root.querySelectorAll('.wizard__problems, .field-error')).find(shown);
    if (!problems) return false;
    if (!problems.hasAttribute('tabindex')) problems.setAttribute('tabindex', '-1');
    problems.focus({ preventScroll: true });
    problems.scrollIntoView({ block: 'center' });
    return true;
  }

  // A dialog fetched into the page opens as a modal, showing its first problem when it comes back refused. A
  // dialog kept in the page (data-kept) waits for its button.
  function openDialogs(root) {
    root.querySelectorAll('dialog.modal:not([open]):not([data-kept])').forEach((dialog) => {
      dialog.addEventListener('close', () => dialog.remove());
      dialog.showModal();
      showFirstProblem(dialog);
    });
  }

  // A part of a form replaced from the server (a new logo) counts as a change of the form.
  function noticeReplacedParts(report) {
    document.querySelectorAll('[data-form-change]:not([data-seen])').forEach((part) => {
      part.dataset.seen = '1';
      const form = part.closest('form');
      if (report && form) form.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }

  document.addEventListener('htmx:afterSettle', (event) => {
    followLock();
    showPageNotices();
    openDialogs(document);
    noticeReplacedParts(true);
    revealCurrentTabs();
    const request = event.detail && event.detail.requestConfig;
    const submitted = request && request.triggeringEvent && request.triggeringEvent.type === 'submit';
    // A boosted form replaces the whole application, whose old element has then left the page.
    if (submitted) showFirstProblem(event.detail.elt && event.detail.elt.isConnected ? event.detail.elt : document);
  });

  // A strip of tabs that scrolls sideways (narrow screens) shows the current tab.
  function revealCurrentTabs() {
    document.querySelectorAll('.settings__menu [aria-current="page"], .tabs .is-active').forEach((tab) => {
      const strip = tab.parentElement;
      if (strip.scrollWidth <= strip.clientWidth) return;
      const offset = tab.getBoundingClientRect().left - strip.getBoundingClientRect().left;
      strip.scrollLeft += offset - (strip.clientWidth - tab.offsetWidth) / 2;
    });
  }

  // A panel opened by its button on narrow screens (the list filters); the button says whether it is open.
  document.addEventListener('click', (event) => {
    const button = event.target.closest && event.target.closest('[data-opens]');
    const panel = button && document.getElementById(button.dataset.opens);
    if (!panel) return;
    const open = panel.classList.toggle('is-open');
    button.setAttribute('aria-expanded', String(open));
  });

  // Back on the window, or back on the network: the workstation synchronises at once rather than at its next
  // turn.
  function synchroniseNow() {
    if (document.querySelector('.sync-pill')) fetch('/synchronisation/maintenant', { method: 'POST' }).catch(() => {});
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') synchroniseNow();
  });
  window.addEventListener('online', synchroniseNow);


  // The roll call, worked from the keyboard: Up and Down go from student to student; P, A and R set the status
  // and go to the next one, Left and Right go through the three statuses, J ticks "Justifiée". The counter, the
  // number of unsaved changes and the save button follow every change.
  const rollMarks = ['present', 'absence', 'retard'];

  function rollMark(row) {
    const checked = row.querySelector('input[type="radio"]:checked');
    return checked ? checked.value : 'present';
  }

  function rollEntry(row) {
    const justified = row.querySelector('input[type="checkbox"]').checked ? '1' : '';
    return rollMark(row) + '|' + justified + '|' + row.querySelector('input[type="text"]').value.trim();
  }

  function rollChanges(form) {
    return [...form.querySelectorAll('tr[data-student]')].filter((row) => rollEntry(row) !== row.dataset.stored).length;
  }

  function refreshRoll(form) {
    const counts = { present: 0, absence: 0, retard: 0 };
    form.querySelectorAll('tr[data-student]').forEach((row) => {
      const mark = rollMark(row);
      counts[mark] += 1;
      const box = row.querySelector('input[type="checkbox"]');
      box.disabled = !form.hasAttribute('data-may-justify') || !form.hasAttribute('data-editable') || mark === 'present';
      row.querySelector('input[type="text"]').hidden = mark === 'present';
    });
    const counter = document.querySelector('[data-roll-counter]');
    if (counter) counter.textContent = `Présents ${counts.present} · Absents ${counts.absence} · Retards ${counts.retard}`;
    const changes = rollChanges(form);
    const note = document.querySelector('[data-roll-changes]');
    if (note) note.textContent = changes === 0 ? '' : changes === 1 ? '1 modification non enregistrée' : `${changes} modifications non enregistrées`;
    if (changes) form.dataset.dirty = '1'; else delete form.dataset.dirty;
    const save = document.querySelector('[data-save-roll]');
    if (save && save.hasAttribute('data-needs-change')) save.disabled = changes === 0;
  }

  function setRollMark(row, mark) {
    row.querySelector(`input[type="radio"][value="${mark}"]`).checked = true;
    if (mark === 'present') {
      row.querySelector('input[type="checkbox"]').checked = false;
      row.querySelector('input[type="text"]').value = '';
    }
    refreshRoll(row.closest('form'));
  }

  document.addEventListener('keydown', (event) => {
    const row = event.target.closest && event.target.closest('form[data-roll-call] tr[data-student]');
    if (!row || event.target.matches('input[type="text"]') || event.ctrlKey || event.metaKey || event.altKey) return;
    const form = row.closest('form');
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const move = (next) => { if (next) next.focus(); };
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      event.preventDefault();
      move(key === 'ArrowUp' ? row.previousElementSibling : row.nextElementSibling);
      return;
    }
    if (!form.hasAttribute('data-editable')) return;
    const typed = { p: 'present', a: 'absence', r: 'retard' }[key];
    if (typed) {
      event.preventDefault();
      setRollMark(row, typed);
      move(row.nextElementSibling);
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      event.preventDefault();
      const at = rollMarks.indexOf(rollMark(row));
      setRollMark(row, rollMarks[(at + (key === 'ArrowRight' ? 1 : 2)) % 3]);
    } else if (key === 'j') {
      const box = row.querySelector('input[type="checkbox"]');
      if (box.disabled) return;
      event.preventDefault();
      box.checked = !box.checked;
      refreshRoll(form);
    }
  });

  document.addEventListener('input', (event) => {
    const form = event.target.closest && event.target.closest('form[data-roll-call]');
    if (!form) return;
    const row = event.target.closest('tr[data-student]');
    if (row && event.target.type === 'radio') setRollMark(row, event.target.value);
    else refreshRoll(form);
  });

  // Leaving a roll call with changes (another class, date, half-day or day of the week) asks first.
  function leaveRoll(go, stay) {
    const form = document.querySelector('form[data-roll-call]');
    const changes = form ? rollChanges(form) : 0;
    const dialog = document.getElementById('quitter-appel');
    if (!changes || !dialog) { go(); return; }
    dialog.querySelector('[data-leave-text]').textContent = changes === 1
      ? '1 modification n’est pas enregistrée.' : `${changes} modifications ne sont pas enregistrées.`;
    dialog.onclick = (event) => {
      const choice = event.target.dataset && event.target.dataset.leave;
      if (!choice) return;
      dialog.close();
      if (choice === 'ignore') { delete form.dataset.dirty; go(); } else if (stay) stay();
    };
    dialog.showModal();
  }

  document.addEventListener('change', (event) => {
    const field = event.target;
    if (field.matches && field.matches('[data-autosubmit]')) field.form.requestSubmit();
  });

  document.addEventListener('submit', (event) => {
    const toolbar = event.target;
    if (!toolbar.matches('[data-roll-toolbar]') || toolbar.dataset.leaving) return;
    const form = document.querySelector('form[data-roll-call]');
    if (!form || !rollChanges(form)) return;
    event.preventDefault();
    event.stopPropagation();
    leaveRoll(() => { toolbar.dataset.leaving = '1'; toolbar.requestSubmit(); }, () => toolbar.reset());
  }, true);

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[data-roll-leave]');
    const form = document.querySelector('form[data-roll-call]');
    if (!link || !form || !rollChanges(form)) return;
    event.preventDefault();
    event.stopPropagation();
    leaveRoll(() => window.location.assign(link.href));
  }, true);

  document.addEventListener('click', (event) => {
    if (event.target.closest && event.target.closest('[data-all-present]')) {
      document.querySelectorAll('form[data-roll-call] tr[data-student]').forEach((row) => setRollMark(row, 'present'));
    }
    const opener = event.target.closest && event.target.closest('[data-opens-dialog]');
    if (opener) document.getElementById(opener.dataset.opensDialog).showModal();
  });

  // A roll call shown (page loaded, or replaced by navigation) starts on its first student unless the cursor is
  // already in it.
  function startRoll() {
    const form = document.querySelector('form[data-roll-call]');
    if (!form) return;
    refreshRoll(form);
    const first = form.querySelector('tr[data-student]');
    if (first && !form.contains(document.activeElement)) first.focus();
  }
  document.addEventListener('DOMContentLoaded', startRoll);
  document.addEventListener('htmx:afterSettle', startRoll);

  // The monthly list of absent students: the PDF opens in a new tab (or in the reader, from the window); a
  // refusal stays in the dialog.
  document.addEventListener('submit', async (event) => {
    const form = event.target;
    if (!form.matches('[data-absent-list]')) return;
    event.preventDefault();
    const error = form.querySelector('[data-absent-error]');
    const url = form.action + '?' + new URLSearchParams(new FormData(form)).toString();
    const answer = await fetch(url);
    const type = answer.headers.get('content-type') || '';
    if (answer.ok && type.startsWith('application/pdf')) {
      window.open(URL.createObjectURL(await answer.blob()), '_blank');
    } else if (answer.status !== 204) {
      error.textContent = (await answer.text()) || 'La liste n’a pas pu être imprimée.';
      error.hidden = false;
      return;
    }
    error.hidden = true;
    form.closest('dialog').close();
  });

  // The notification rules: the switch turns the channel boxes on and off, a variable chip appends its name to
  // the text, and the reset buttons put the built-in rule back. Each change counts as an edit of the form.
  function editedRule(field) {
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  function showRuleSwitch(input) {
    const card = input.closest('[data-rule]');
    const text = input.nextElementSibling;
    text.textContent = input.checked ? text.dataset.on : text.dataset.off;
    card.querySelectorAll('[data-default-channels] input').forEach((box) => { box.disabled = !input.checked; });
  }
  function resetRule(card) {
    const defaults = card.querySelector('[data-default-channels]').dataset.defaultChannels.split(' ');
    const toggle = card.querySelector('[data-rule-switch]');
    toggle.checked = true;
    showRuleSwitch(toggle);
    card.querySelectorAll('[data-default-channels] input').forEach((box) => { box.checked = defaults.includes(box.value); });
    const template = card.querySelector('[data-default-template]');
    template.value = template.dataset.defaultTemplate;
    editedRule(template);
  }
  document.addEventListener('change', (event) => {
    if (event.target.matches && event.target.matches('[data-rule-switch]')) showRuleSwitch(event.target);
  });
  document.addEventListener('click', (event) => {
    const target = event.target.closest && event.target.closest('[data-placeholder], [data-template-reset], [data-rules-reset]');
    if (!target) return;
    if (target.matches('[data-rules-reset]')) {
      document.querySelectorAll('[data-rule]').forEach(resetRule);
      return;
    }
    const template = target.closest('[data-rule]').querySelector('[data-default-template]');
    if (target.matches('[data-template-reset]')) template.value = template.dataset.defaultTemplate;
    else template.value = template.value.replace(/\s+$/, '') + ' ' + target.dataset.placeholder;
    editedRule(template);
  });

  // "Copier le message" of the message queue: the body goes to the clipboard, the notice says whether it did.
  document.addEventListener('click', async (event) => {
    const button = event.target.closest && event.target.closest('[data-copy]');
    if (!button) return;
    try {
      await navigator.clipboard.writeText(button.dataset.copy);
      showNotice({ message: 'Message copié.', tone: 'success', duration: 4000 });
    } catch (e) {
      showNotice({ message: 'Copie impossible sur ce navigateur.', tone: 'danger', duration: 6000 });
    }
  });

  // Frais & échéances: the working copies of every class travel as one JSON field, since the app server reads
  // at most 1 024 fields of a form and a year's tranches hold more.
  document.addEventListener('htmx:configRequest', (event) => {
    if (!event.detail.elt.closest || !event.detail.elt.closest('[data-fees]')) return;
    const data = event.detail.formData;
    const copy = {};
    for (const [name, value] of Array.from(data.entries())) {
      if (!/^(has|n|id|label|amount|due|mstart|mend|mamount|mday)\./.test(name)) continue;
      copy[name] = value;
      data.delete(name);
    }
    data.set('copie', JSON.stringify(copy));
  });

  document.addEventListener('DOMContentLoaded', () => {
    showPageNotices();
    openDialogs(document);
    noticeReplacedParts(false);
    revealCurrentTabs();
  });
})();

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
    const region = event.detail.elt;
    if (!region.hasAttribute('data-live') || event.detail.verb !== 'get') return;
    if (editing(region)) {
      event.preventDefault();
      region.dataset.stale = '1';
    }
  });

  document.addEventListener('focusout', () => {
    setTimeout(() => {
      document.querySelectorAll('[data-live][data-stale]').forEach((region) => {
        if (editing(region)) return;
        delete region.dataset.stale;
        htmx.trigger(region, 'moranda:refresh');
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
      if (dialog) { dialog.close(); dialog.remove(); }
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

  // PIN fields keep digits only, four at most; the lock screen's PIN is sent at the fourth digit.
  document.addEventListener('input', (event) => {
    const field = event.target;
    if (!field.matches || !field.matches('[data-pin], [data-digits]')) return;
    field.value = field.value.replace(/[^0-9]/g, '').slice(0, 4);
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
    if (!minutes || Date.now() - lastActivity <= minutes * 60000) return;
    lastActivity = Date.now();
    htmx.ajax('POST', '/session/verrouiller', { target: '#app', select: '#app', swap: 'outerHTML' });
  }, 15000);

  // A dialog fetched into the page opens as a modal.
  function openDialogs(root) {
    root.querySelectorAll('dialog.modal:not([open])').forEach((dialog) => {
      dialog.addEventListener('close', () => dialog.remove());
      dialog.showModal();
    });
  }

  document.addEventListener('htmx:afterSettle', () => {
    showPageNotices();
    openDialogs(document);
  });

  document.addEventListener('DOMContentLoaded', () => {
    showPageNotices();
    openDialogs(document);
  });
})();

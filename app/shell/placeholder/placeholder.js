// The placeholder interface: the welcome page in the main window, the dictation bar in
// the overlay. Commands go through the "dravo" message handler; events arrive through
// window.__dravo_event and are re-sent as "dravo-event" DOM events.
(function () {
  'use strict';
  const label = window.__DRAVO_WINDOW__ || 'main';

  window.__dravo_event = function (name, payload) {
    window.dispatchEvent(new CustomEvent('dravo-event', { detail: { name: name, payload: payload } }));
  };

  function call(cmd, args) {
    return window.webkit.messageHandlers.dravo.postMessage({ cmd: cmd, args: args || {} });
  }

  function start() {
    if (label === 'overlay') {
      document.body.classList.add('overlay');
      document.getElementById('bar').hidden = false;
      return;
    }
    document.getElementById('welcome').hidden = false;
    call('get_app_info').then(function (info) {
      document.getElementById('version').textContent = 'Version ' + info.version + ' (' + info.gitSha + ')';
    }, function () {});
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

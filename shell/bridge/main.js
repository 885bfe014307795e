// The bridge's entry script: zephal-window injects it at document start into every page
// it shows. It gives the page a small, fixed channel to the host and nothing more.
(() => {
  'use strict';
  if (window.zephal) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zephal;
  Object.defineProperty(window, 'zephal', {
    value: Object.freeze({
      bridge: '@ZA_BRIDGE_NAME@',
      version: '@ZA_VERSION_BRIDGE@',
      // Sends a message to the host (logged there; the assistant installs no handler).
      sendMessage(message) {
        if (!channel) return false;
        channel.postMessage(typeof message === 'string' ? message : JSON.stringify(message));
        return true;
      },
    }),
  });
})();

// Runs after each load (test builds only). On the setup page: a call that succeeds,
// then the same call with a corrupted key, then a move to a page of another origin,
// where this script runs again and reports what a call from there gets.
const FOREIGN_URL = '@FOREIGN_URL@';
const report = (o) => window.webkit.messageHandlers.quorvexTest.postMessage(o);
const settle = (promise, ms) => Promise.race([
  promise.then((v) => ({outcome: 'resolved', value: v}),
               (e) => ({outcome: 'rejected', value: String(e && e.message)})),
  new Promise((r) => setTimeout(() => r({outcome: 'pending'}), ms)),
]);
const ipc = window.__QUORVEX_IPC__;
if (location.protocol === 'quorvex:') {
  report({kind: 'own', ...(await settle(ipc.invoke('setup_state'), 5000))});
  const handler = window.webkit.messageHandlers.quorvex;
  const original = handler.postMessage;
  // Only this one call goes out with a wrong key (the page's own polling goes on).
  handler.postMessage = function (text) {
    return original.call(handler, text.replace(/[0-9a-f]{32}/, '0'.repeat(32)));
  };
  const wrongKeyCall = ipc.invoke('setup_state');
  handler.postMessage = original;
  report({kind: 'wrong-key', ...(await settle(wrongKeyCall, 1500))});
  report({kind: 'own-again', ...(await settle(ipc.invoke('setup_state'), 5000))});
  location.href = FOREIGN_URL;
} else {
  report({kind: 'foreign', origin: location.origin,
          ...(await settle(ipc ? ipc.invoke('setup_state') : Promise.reject(new Error('no bridge')), 5000))});
}
return location.href;

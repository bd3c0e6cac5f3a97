// Runs after each load (test builds only) as page script of the setup page: what page
// script, and a frame of another origin inside the page, can reach of the bridge.
// Reports each step as a test event; a second load (there must be none) would report
// a second 'loaded'.
const FOREIGN = '@FOREIGN@';  // http://127.0.0.1:<port> of the test's server
const report = (o) => window.webkit.messageHandlers.quorvexTest.postMessage(o);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (promise, ms) => Promise.race([
  promise.then((v) => ({outcome: 'resolved', value: v}),
               (e) => ({outcome: 'rejected', value: String(e && e.message)})),
  wait(ms).then(() => ({outcome: 'pending'})),
]);
report({kind: 'loaded', href: location.href});
const ipc = window.__QUORVEX_IPC__;
report({kind: 'own', ...(await settle(ipc.invoke('setup_state'), 5000))});

// Page script hunts for the key: it wraps what it can, listens to the bridge's channel
// and makes a call, then says whether anything it saw looks like a key.
const seen = [];
const stringify = JSON.stringify;
let seeing = false;
const see = (v) => {
  if (seeing) return;
  seeing = true;
  try { seen.push(typeof v === 'string' ? v : String(stringify(v))); } catch (e) {}
  seeing = false;
};
const wrapped = [];
for (const [object, name] of [[EventTarget.prototype, 'dispatchEvent'],
                              [EventTarget.prototype, 'addEventListener'], [JSON, 'stringify'],
                              [JSON, 'parse'], [String.prototype, 'slice'],
                              [Promise.prototype, 'then'], [Map.prototype, 'set']]) {
  const original = object[name];
  wrapped.push([object, name, original]);
  object[name] = function (...args) { see(this); args.forEach(see); return original.apply(this, args); };
}
const listen = (event) => see(event.detail);
for (const type of ['quorvex-bridge-call', 'quorvex-bridge-reply']) {
  window.addEventListener(type, listen, true);
}
const hunted = await settle(ipc.invoke('setup_state', {hunt: true}), 5000);
for (const [object, name, original] of wrapped) object[name] = original;
const handlers = window.webkit.messageHandlers;
report({kind: 'hunt', call: hunted.outcome, seen: seen.length,
        keyLike: seen.filter((text) => /[0-9a-f]{32}/.test(text)),
        handler: typeof handlers.quorvex, shell: typeof handlers.quorvexShell});

// Calls the host cannot read in full still settle, with the access list's refusal.
const cyclic = {};
cyclic.self = cyclic;
const odd = [['function args', 'setup_state', () => 1],
             ['lone surrogate name', '\ud800', null],
             ['long name', 'x'.repeat(200), null],
             ['args over 64 KiB', 'setup_state', 'x'.repeat(70000)],
             ['args nested 40 deep', 'setup_state', JSON.parse('['.repeat(40) + ']'.repeat(40))],
             ['cyclic args', 'setup_state', cyclic]];
const settled = {};
for (const [label, command, args] of odd) {
  settled[label] = await settle(ipc.invoke(command, args), 5000);
}
report({kind: 'settled', settled});

// A frame of another origin (a sandboxed srcdoc: opaque origin) looks for the bridge
// and tries to close the window through every way it can find.
const frameScript = `
  const report = (o) => window.webkit.messageHandlers.quorvexTest.postMessage(o);
  let parentBridge;
  try { parentBridge = typeof parent.__QUORVEX_IPC__; } catch (e) { parentBridge = 'blocked'; }
  let replies = 0;
  window.addEventListener('quorvex-bridge-reply', () => replies++, true);
  const call = '{"id":1,"cmd":"setup_close","args":null}';
  window.dispatchEvent(new CustomEvent('quorvex-bridge-call', {detail: call}));
  let parentChannel;
  try {
    parent.dispatchEvent(new CustomEvent('quorvex-bridge-call', {detail: call}));
    parentChannel = 'reached';
  } catch (e) { parentChannel = 'blocked'; }
  parent.postMessage(call, '*');
  setTimeout(() => report({kind: 'frame', origin: location.origin,
      bridge: typeof window.__QUORVEX_IPC__, handler: typeof window.webkit.messageHandlers.quorvex,
      parentBridge, parentChannel, replies}), 1500);`;
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = '<script>' + frameScript + '</' + 'script>';
document.body.appendChild(frame);

// A frame and a top-level navigation to another origin, and a new window: all refused.
const foreignFrame = document.createElement('iframe');
foreignFrame.src = FOREIGN + '/frame';
document.body.appendChild(foreignFrame);
window.open(FOREIGN + '/popup');
location.href = FOREIGN + '/top';
await wait(2000);
report({kind: 'stayed', href: location.href,
        ...(await settle(ipc.invoke('setup_state'), 5000))});
return location.href;

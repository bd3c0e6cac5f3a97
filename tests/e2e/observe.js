// Runs in the setup page after each load (test builds only): reports the page's
// visible state to the test on every change, with the button rectangles the test
// clicks through the real pointer.
const post = (state) => window.webkit.messageHandlers.quorvexTest.postMessage(state);
const rect = (id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), r.width > 0];
};
let last = '';
const report = () => {
  const state = {
    kind: 'state',
    title: document.getElementById('title').textContent,
    status: document.getElementById('status').textContent,
    failed: document.body.classList.contains('failed'),
    percent: document.getElementById('progress').getAttribute('aria-valuenow'),
    minimize: rect('minimize'), retry: rect('retry'), quit: rect('quit'),
    strip: [200, 17],
  };
  const text = JSON.stringify(state);
  if (text !== last) { last = text; post(state); }
};
new MutationObserver(report).observe(document.body, {
  subtree: true, childList: true, characterData: true, attributes: true,
  attributeFilter: ['class', 'aria-valuenow'],
});
report();
return location.href;

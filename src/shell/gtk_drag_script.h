// Drag regions for WebKitGTK, which ignores the CSS property `app-region`.
//
// The page marks its title strip with `app-region: drag` and the strip's buttons with
// `app-region: no-drag`, as a WebView2 page would. WebKit's CSSOM drops properties it
// does not know, so the rules are read from the text of the page's <style> elements
// (and inline style attributes). A primary-button press whose nearest marked
// ancestor is a drag region posts "drag" to the shell's own message handler, which
// hands the move over to the window manager. This script is the shell's, separate
// from the bridge script: it carries no key and can reach no command. It runs in the
// bridge's script world, where the shell's handler is, out of page script's reach;
// the DOM it reads is the page's.
#pragma once

#include <string_view>

namespace quorvex {

inline constexpr std::string_view kShellHandlerName = "quorvexShell";

inline constexpr std::string_view kDragRegionScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quorvexShell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const declared = /(?:^|[;\s{])(?:-webkit-)?app-region\s*:\s*(no-drag|drag)\b/i;
  const collect = () => {
    const drag = [], noDrag = [];
    for (const style of document.querySelectorAll('style')) {
      const text = (style.textContent || '').replace(/\/\*[\s\S]*?\*\//g, '');
      const rule = /([^{}]+)\{([^{}]*)\}/g;
      let m;
      while ((m = rule.exec(text)) !== null) {
        const value = declared.exec(';' + m[2]);
        if (!value) continue;
        const selector = m[1].trim();
        if (selector.startsWith('@')) continue;
        (value[1].toLowerCase() === 'drag' ? drag : noDrag).push(selector);
      }
    }
    return {drag, noDrag};
  };
  const matches = (el, selectors) => selectors.some((s) => {
    try { return el.matches(s); } catch (e) { return false; }
  });
  const regionOf = (el, rules) => {
    const inline = declared.exec(';' + (el.getAttribute('style') || ''));
    if (inline) return inline[1].toLowerCase();
    if (matches(el, rules.noDrag)) return 'no-drag';
    if (matches(el, rules.drag)) return 'drag';
    return null;
  };
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    const rules = collect();
    if (rules.drag.length === 0) return;
    for (let el = event.target; el && el.nodeType === 1; el = el.parentElement) {
      const region = regionOf(el, rules);
      if (region === 'no-drag') return;
      if (region === 'drag') {
        event.preventDefault();
        post('drag');
        return;
      }
    }
  }, true);
})();)JS";

}  // namespace quorvex

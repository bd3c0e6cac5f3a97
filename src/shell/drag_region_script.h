// Drag regions for web views that do not honour the CSS property `app-region` on
// their own: WebKitGTK never does, WebView2 runtimes from before non-client region
// support do not.
//
// The page marks its title strip with `app-region: drag` and the strip's buttons with
// `app-region: no-drag`. Engines drop properties they do not know from the CSSOM, so
// the rules are read from the text of the page's <style> elements (and inline style
// attributes). A primary-button press whose nearest marked ancestor is a drag region
// posts kDragMessage to the shell, which hands the move over to the window system.
// This script is the shell's, separate from the bridge script: it carries no key and
// can reach no command. In WebKitGTK it runs in the bridge's script world, where the
// shell's handler is, out of page script's reach; the DOM it reads is the page's.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// WebKitGTK: the name of the shell's own script message handler.
inline constexpr std::string_view kShellHandlerName = "quorvexShell";
// The one message the script sends (WebView2 shares its channel with the bridge).
inline constexpr std::string_view kDragMessage = "quorvex-shell:drag";

enum class DragTransport {
  WebKit,    // window.webkit.messageHandlers.quorvexShell.postMessage(text)
  WebView2,  // window.chrome.webview.postMessage(text)
};

namespace detail {

inline constexpr std::string_view kWebKitPost = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quorvexShell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
)JS";

inline constexpr std::string_view kWebView2Post = R"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
)JS";

inline constexpr std::string_view kDragRegionBody = R"JS(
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
        post('quorvex-shell:drag');
        return;
      }
    }
  }, true);
})();)JS";

}  // namespace detail

// The script for the web view that `transport` names.
inline std::string drag_region_script(DragTransport transport) {
  std::string script(transport == DragTransport::WebKit ? detail::kWebKitPost
                                                        : detail::kWebView2Post);
  script.append(detail::kDragRegionBody);
  return script;
}

}  // namespace quorvex

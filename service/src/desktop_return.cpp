/*
 * Serves two small browser pages that end an OAuth sign-in, each as a static HTML shell plus one
 * script under /auth/. The server looks only at method and path; the code, state and error in the
 * query are read by the script in the browser, so a page's body is the same for every sign-in. The
 * shell loads its script, which takes its wording from a TEXTS object placed in front of it when
 * it is served, picks a language and fills the empty elements. The desktop page shows a code to
 * paste, while the connect page also posts its link to the opener window. Both handlers end by
 * setting the shared caching and referrer headers.
 */
#include "desktop_return.h"

namespace mlsync {

namespace {

// No inline script: the page loads this file, which first removes the query (the code must
// not stay in the history or be copied with the address), then shows the code or the failure.
constexpr const char* kScript = R"js(
(() => {
  const params = new URLSearchParams(location.search)
  history.replaceState(null, '', location.pathname)
  const codes = params.getAll('code')
  const code = codes.length === 1 ? codes[0] : ''
  const ok = !params.has('error') && code !== '' && code.length <= 8192 && !/\s/.test(code)

  const wanted = [...(navigator.languages || []), navigator.language || '', 'en']
  const pick = () => {
    for (const tag of wanted) {
      const lower = String(tag).toLowerCase()
      const exact = Object.keys(TEXTS).find((k) => k.toLowerCase() === lower)
      if (exact) return exact
      const base = lower.split('-')[0]
      if (base === 'pt') return lower === 'pt-br' ? 'pt-BR' : 'pt-PT'
      if (base === 'zh' && /hant|tw|hk|mo/.test(lower)) return 'zh-TW'
      if (TEXTS[base]) return base
    }
    return 'en'
  }
  const lang = pick()
  const t = TEXTS[lang]
  document.documentElement.lang = lang
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr'
  document.title = t.title
  document.getElementById('title').textContent = t.title
  const message = document.getElementById('message')
  if (!ok) {
    message.textContent = t.failed
    return
  }
  message.textContent = t.pasteCode
  const box = document.getElementById('code')
  box.textContent = code
  const copy = document.getElementById('copy')
  copy.textContent = t.copy
  copy.hidden = false
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(code)
      copy.textContent = t.copied
    } catch {
      const range = document.createRange()
      range.selectNodeContents(box)
      const selection = getSelection()
      selection.removeAllRanges()
      selection.addRange(range)
    }
  })
})()
)js";

// The shell holds no text of its own: kScript finds title, message, code and copy by id, so
// renaming an id here breaks the script. It is loaded with defer, so these elements exist when it
// runs. The button starts hidden and an empty code box is not displayed, so a failed sign-in shows
// just the title and the message.
constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Marrowleaf</title>"
    "<script src=\"/auth/desktop.js\" defer></script>"
    "<style>body{font:16px system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;"
    "color-scheme:light dark}#code{display:block;font:15px ui-monospace,monospace;word-break:break-all;"
    "padding:.8rem;margin:1rem 0;border:1px solid #8886;border-radius:.4rem;user-select:all}"
    "#code:empty{display:none}button{font:inherit;padding:.4rem 1.2rem}</style></head><body><main>"
    "<h1 id=\"title\"></h1><p id=\"message\"></p><code id=\"code\"></code>"
    "<button id=\"copy\" type=\"button\" hidden></button></main></body></html>";

// Applied to pages and scripts alike, as the last step before a response is returned.
void no_cache(Response& r) {
  // The page's address carries a one-time result in its query, so no cache may keep the response.
  r.set_header("Cache-Control", "no-store");
  // Without this the browser could send the page's full address, code included, as the referrer
  // when it fetches the script, which happens before the script can remove the query.
  r.set_header("Referrer-Policy", "no-referrer");
  // Makes the browser hold to the declared Content-Type, so a script must be sent with a
  // JavaScript type or it will not run.
  r.set_header("X-Content-Type-Options", "nosniff");
}

// The connect page's script: the query goes first; then the link is checked, posted to the
// opener of the same origin, and shown.
constexpr const char* kConnectScript = R"js(
(() => {
  const params = new URLSearchParams(location.search)
  const hadFragment = location.hash !== '' || location.href.endsWith('#')
  history.replaceState(null, '', location.pathname)
  const states = params.getAll('ml_connect')
  const codes = params.getAll('code')
  const errors = params.getAll('error')
  const state = states.length === 1 ? states[0] : ''
  const stateOk = /^[A-Za-z0-9_-]{43}$/.test(state)
  const codeOk = codes.length === 1 && codes[0] !== '' && codes[0].length <= 8192 && !/\s/.test(codes[0])
  const valid = location.pathname === '/auth/connect' && !hadFragment && stateOk && (errors.length > 0 || codeOk)
  const error = errors.length > 0 ? (errors[0] === 'access_denied' ? 'access_denied' : 'failed') : ''

  const wanted = [...(navigator.languages || []), navigator.language || '', 'en']
  const pick = () => {
    for (const tag of wanted) {
      const lower = String(tag).toLowerCase()
      const exact = Object.keys(TEXTS).find((k) => k.toLowerCase() === lower)
      if (exact) return exact
      const base = lower.split('-')[0]
      if (base === 'pt') return lower === 'pt-br' ? 'pt-BR' : 'pt-PT'
      if (base === 'zh' && /hant|tw|hk|mo/.test(lower)) return 'zh-TW'
      if (TEXTS[base]) return base
    }
    return 'en'
  }
  const lang = pick()
  const t = TEXTS[lang]
  document.documentElement.lang = lang
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr'
  document.title = t.title
  document.getElementById('title').textContent = t.title
  const message = document.getElementById('message')
  if (!valid) {
    message.textContent = t.missing
    return
  }
  const query = new URLSearchParams({ ml_connect: state })
  if (error) query.set('error', error)
  else query.set('code', codes[0])
  const url = location.origin + '/auth/connect?' + query.toString()
  if (window.opener) {
    try {
      window.opener.postMessage({ type: 'ml-account-connect', url }, location.origin)
    } catch {
      // An opener of another origin gets nothing.
    }
  }
  if (error) {
    message.textContent = error === 'access_denied' ? t.cancelled : t.failed
    return
  }
  message.textContent = t.pasteLink
  const box = document.getElementById('link')
  box.textContent = url
  const copy = document.getElementById('copy')
  copy.textContent = t.copy
  copy.hidden = false
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(url)
      copy.textContent = t.copied
    } catch {
      const range = document.createRange()
      range.selectNodeContents(box)
      const selection = getSelection()
      selection.removeAllRanges()
      selection.addRange(range)
      copy.textContent = t.selectCopy
    }
  })
})()
)js";

// Same layout as kPage, but the box has the id link, which kConnectScript fills with the rebuilt
// address. The id in the markup, in the style rules and in the script must stay the same.
constexpr const char* kConnectPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Marrowleaf</title>"
    "<script src=\"/auth/connect.js\" defer></script>"
    "<style>body{font:16px system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;"
    "color-scheme:light dark}#link{display:block;font:15px ui-monospace,monospace;word-break:break-all;"
    "padding:.8rem;margin:1rem 0;border:1px solid #8886;border-radius:.4rem;user-select:all}"
    "#link:empty{display:none}button{font:inherit;padding:.4rem 1.2rem}</style></head><body><main>"
    "<h1 id=\"title\"></h1><p id=\"message\"></p><code id=\"link\"></code>"
    "<button id=\"copy\" type=\"button\" hidden></button></main></body></html>";

}  // namespace

// The method is checked before the path, so a POST to an unknown path answers 405 and not 404.
// HEAD goes through the same branches as GET and gets the same headers.
Response connect_return(const Request& req) {
  if (req.method != "GET" && req.method != "HEAD") throw ApiError(405, {{"message", "Method not allowed"}});
  Response r;
  if (req.path == "/auth/connect") {
    r.body = kConnectPage;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    // Says the same as frame-ancestors 'none' below, for browsers that do not know that directive.
    // The opener is reached through window.opener, not a frame, so refusing frames does not stop
    // the hand-over.
    r.set_header("X-Frame-Options", "DENY");
    // Everything is denied except what the shell uses: its script from the same origin and its
    // inline style block. An inline script or an image added to the page would be blocked until
    // this policy allows it.
    r.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
                 "base-uri 'none'; form-action 'none'");
  } else if (req.path == "/auth/connect.js") {
    // The texts are a JSON object, which is also a valid JavaScript expression, so the result
    // reads "const TEXTS = {...};" followed by the script that uses that name. The declaration has
    // to come first, since the script runs as soon as it is reached.
    r.body = std::string("const TEXTS = ") + connect_return_texts() + ";\n" + kConnectScript;
    r.set_header("Content-Type", "text/javascript; charset=utf-8");
  } else {
    throw ApiError(404, {{"message", "no route matched"}});
  }
  // Reached for the two known paths only, as the other branch throws.
  no_cache(r);
  return r;
}

// Works like connect_return, with its own shell, script and texts; a change to the headers of one
// usually belongs in the other too.
Response desktop_return(const Request& req) {
  if (req.method != "GET" && req.method != "HEAD") throw ApiError(405, {{"message", "Method not allowed"}});
  Response r;
  if (req.path == "/auth/desktop") {
    r.body = kPage;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.set_header("X-Frame-Options", "DENY");
    // Must keep allowing same-origin scripts and inline styles: the shell shows nothing useful
    // without /auth/desktop.js, and its style block is inline.
    r.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
                 "base-uri 'none'; form-action 'none'");
  } else if (req.path == "/auth/desktop.js") {
    // The language keys of the texts matter to the script: it falls back to "en", so that entry
    // has to exist.
    r.body = std::string("const TEXTS = ") + desktop_return_texts() + ";\n" + kScript;
    r.set_header("Content-Type", "text/javascript; charset=utf-8");
  } else {
    throw ApiError(404, {{"message", "no route matched"}});
  }
  no_cache(r);
  return r;
}

}  // namespace mlsync

/*
 * Answers a request for a demo address with a fixed status, content type and HTML body, and leaves
 * other addresses to the caller by returning nullopt. The pages are string constants that share
 * one stylesheet, which is spliced in the first time a demo address is asked for. Later calls only
 * match the path and hand out views of those finished texts. What a page does after loading, such
 * as signing in or adding items, happens in its own script, so no state is kept here between
 * requests.
 */
#include "devices/demo_site.hpp"

#include "core/address.hpp"

namespace vellumcord {

namespace {

constexpr std::string_view kStyle = R"(<style>
  body { font: 16px/1.4 sans-serif; margin: 0; background: #f4f6f8; color: #1b1f24; }
  header { background: #10151c; color: #e6edf3; padding: 18px 32px; }
  header h1 { margin: 0; font-size: 24px; }
  main { display: flex; gap: 32px; padding: 32px; }
  section { background: #fff; border: 1px solid #d0d7de; border-radius: 12px; padding: 24px; width: 360px; }
  h2 { margin-top: 0; font-size: 20px; }
  label { display: block; margin: 12px 0 4px; font-weight: 600; }
  input { width: 100%; box-sizing: border-box; padding: 10px; font-size: 16px; border: 1px solid #d0d7de; border-radius: 8px; }
  button { margin-top: 16px; padding: 10px 18px; font-size: 16px; border: 0; border-radius: 8px; background: #1fb97a; color: #fff; }
  #welcome { font-size: 22px; font-weight: 600; color: #1fb97a; }
  li { padding: 6px 0; border-bottom: 1px solid #eef1f4; }
  a { color: #0a66d8; }
</style>)";

// Submitting the form sends nothing: preventDefault keeps the browser on the page, and a paragraph
// with the id "welcome" takes the form's place, so the fields are gone until the page is loaded
// again. The email goes in through textContent and therefore shows as plain text even if it holds
// markup. The counter is raised before it is read, so the first click adds "Item 1" and a reload
// starts from 1 again.
constexpr std::string_view kHome = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Vellumcord demo</title>STYLE</head>
<body>
<header><h1>Vellumcord demo</h1></header>
<main>
  <section id="account">
    <h2>Account</h2>
    <form id="sign-in">
      <label for="email">Email</label>
      <input id="email" name="email" type="email" autocomplete="off">
      <label for="password">Password</label>
      <input id="password" name="password" type="password" autocomplete="off">
      <button type="submit">Sign in</button>
    </form>
  </section>
  <section id="list">
    <h2>List</h2>
    <button type="button" id="add-item">Add item</button>
    <ul id="items"></ul>
    <p><a href="/details">Details</a></p>
  </section>
</main>
<script>
  document.getElementById('sign-in').addEventListener('submit', (event) => {
    event.preventDefault();
    const email = document.getElementById('email').value;
    const welcome = document.createElement('p');
    welcome.id = 'welcome';
    welcome.textContent = 'Welcome, ' + email;
    event.target.replaceWith(welcome);
  });
  let count = 0;
  document.getElementById('add-item').addEventListener('click', () => {
    const item = document.createElement('li');
    item.textContent = 'Item ' + ++count;
    document.getElementById('items').append(item);
  });
</script>
</body>
</html>
)";

constexpr std::string_view kDetails = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Details</title>STYLE</head>
<body>
<header><h1>Details</h1></header>
<main>
  <section>
    <p>This page belongs to the Vellumcord demo. It is served by the daemon to its own browser.</p>
    <p><a href="/">Back</a></p>
  </section>
</main>
</body>
</html>
)";

// A page that goes wrong as real ones do: it logs an error, one of its requests fails (404), and
// its upload control is a styled button over a hidden file input.
constexpr std::string_view kFiles = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Files</title>STYLE</head>
<body>
<header><h1>Files</h1></header>
<main>
  <section>
    <h2>Attachments</h2>
    <input id="attachment" type="file" multiple hidden>
    <button type="button" id="attach">Attach file</button>
    <p id="picked">No file chosen</p>
    <p><a href="/">Back</a></p>
  </section>
</main>
<script>
  console.error('Files: the attachment service is unavailable');
  fetch('/api/attachments').then((response) => { if (!response.ok) console.warn('attachments answered ' + response.status); });
  const input = document.getElementById('attachment');
  document.getElementById('attach').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    document.getElementById('picked').textContent = [...input.files].map((file) => file.name + ' · ' + file.size + ' bytes').join(', ');
  });
</script>
</body>
</html>
)";

constexpr std::string_view kNotFound = "<!doctype html><title>Not found</title><p>Not found</p>";

// Puts the stylesheet where the page's first "STYLE" stands; the 5 is the length of that word.
// Each page passed in must contain it, since otherwise find returns npos and replace throws
// std::out_of_range.
std::string withStyle(std::string_view page)
{
    std::string text(page);
    text.replace(text.find("STYLE"), 5, kStyle);
    return text;
}

} // namespace

std::optional<DemoPage> demoPage(std::string_view url)
{
    if (!url.starts_with(kDemoUrl))
        return std::nullopt;
    // These are static because DemoPage carries only views: the bodies must outlive the call, and
    // a local string would leave the caller with a dangling view. The 404 page is a literal and
    // needs no such copy.
    static const std::string home = withStyle(kHome);
    static const std::string details = withStyle(kDetails);
    static const std::string files = withStyle(kFiles);
    std::string_view path = url.substr(kDemoUrl.size());
    // Cuts off the query and fragment, so "details?x=1#top" is matched as "details". With neither
    // present, find_first_of gives npos and the whole path stays. The match is then exact:
    // "details/" is a different path.
    path = path.substr(0, path.find_first_of("?#"));
    constexpr std::string_view html = "text/html; charset=utf-8";
    if (path.empty() || path == "index.html")
        return DemoPage { 200, html, home };
    if (path == "details")
        return DemoPage { 200, html, details };
    if (path == "files")
        return DemoPage { 200, html, files };
    // Reached by every path not named above, for instance "api/attachments". It is still a
    // DemoPage rather than nullopt, so the caller can tell an unknown demo path from a foreign
    // address.
    return DemoPage { 404, html, kNotFound };
}

} // namespace vellumcord

// The page answers its root path only. "/index.html" names the same document
// (a host may load it by that name); every other path gets the error view.
export function isPagePath(pathname: string): boolean {
  return pathname === '/' || pathname === '/index.html';
}

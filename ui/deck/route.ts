// The page answers its root path only; every other path (the document's own name "/index.html"
// included) gets the error view.
export function isPagePath(pathname: string): boolean {
  return pathname === '/';
}

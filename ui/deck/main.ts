// The page's entry: the theme with its three faces, then DeckPage mounted
// into the document's one container (or the error view for a path the page
// does not answer).
import './fonts.css';
import './theme.css';
import { mount } from 'svelte';
import DeckPage from './DeckPage.svelte';
import ErrorView from './ErrorView.svelte';
import { isPagePath } from './route';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no container');
if (isPagePath(window.location.pathname)) {
  mount(DeckPage, { target });
} else {
  mount(ErrorView, { target, props: { status: 404, message: 'Not Found' } });
}

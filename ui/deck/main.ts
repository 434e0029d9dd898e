// The page's entry: the theme with its three faces, then DeckPage mounted
// into the document's one container (or the error view for a path the page
// does not answer). Only the latin subsets ship, in the weights the views use.
import '@fontsource/space-grotesk/latin-400.css';
import '@fontsource/space-grotesk/latin-500.css';
import '@fontsource/space-grotesk/latin-600.css';
import '@fontsource/space-grotesk/latin-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-500.css';
import '@fontsource/jetbrains-mono/latin-600.css';
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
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

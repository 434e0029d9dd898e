// The page's entry: the theme with its three faces, then DeckPage mounted into the document's one
// container with the page's stores (or the error view for a path the page does not answer).
import './fonts.css';
import './theme.css';
import { mount } from 'svelte';
import { bridge } from '../bridge/client.svelte';
import { projects } from '../account/projects.svelte';
import { auth } from '../account/auth.svelte';
import { updates } from '../account/updates.svelte';
import DeckPage from './DeckPage.svelte';
import ErrorView from './ErrorView.svelte';
import { isPagePath } from './route';
import { remoteControl } from '../account/remoteControl.svelte';
import { singleKeyShortcuts } from '../bridge/singleKeyShortcuts.svelte';
import { storesContext } from './stores';
import { mountBackdrop } from '../core/backdrop';
import { paceAnimations } from '../core/animationPace';

paceAnimations();
mountBackdrop();
const target = document.getElementById('app');
if (!target) throw new Error('the page has no container');
if (isPagePath(window.location.pathname)) {
  mount(DeckPage, {
    target,
    context: storesContext({
      client: bridge,
      projects,
      auth,
      updates,
      remote: remoteControl,
      shortcuts: singleKeyShortcuts,
    }),
  });
} else {
  mount(ErrorView, { target, props: { status: 404, message: 'Not Found' } });
}

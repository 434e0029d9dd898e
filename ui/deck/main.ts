import { mount } from 'svelte';
import './theme.css';
import Placeholder from './Placeholder.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no container');
mount(Placeholder, { target });

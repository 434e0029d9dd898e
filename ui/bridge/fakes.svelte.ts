// A stand-in for the conversation's scope in view tests: the test sets the paths, the view follows.
import type { ConversationScope } from './context';

export class FakeScope implements ConversationScope {
  paths: readonly string[] = $state.raw([]);
}

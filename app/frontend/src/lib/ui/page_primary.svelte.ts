// How many empty states with a primary action are on screen: the page
// header hides its own primary action while any is, so that a page never
// shows two primary buttons.
class PrimaryEmptyStates {
  count = $state(0);
}

export const primaryEmptyStates = new PrimaryEmptyStates();

// The error box: one box at a time. Errors that come while it is open are
// counted, not shown, so a failure that recurs every frame does not pile up
// boxes.

const byId = (id) => document.getElementById(id);

export const errors = { shown: 0, withheld: 0, last: '' };

export function report(message) {
  const errorBox = byId('errorBox');
  if (errorBox.open) {
    ++errors.withheld;
    return;
  }
  byId('errorText').textContent = message;
  errors.last = message;
  ++errors.shown;
  errorBox.showModal();
}

// Runs a handler; what escapes it goes to the error box.
export function guard(handler) {
  return (...args) => {
    try {
      const result = handler(...args);
      if (result && typeof result.catch === 'function') {
        result.catch((e) => report(messageOf(e)));
      }
    } catch (e) {
      report(messageOf(e));
    }
  };
}

export function messageOf(e) {
  return e && e.message ? e.message : String(e);
}

// The page's menu: what the page adds to the window, outside the window's own
// layout. A button opens a list of buttons; choosing one, Escape, a click
// elsewhere or the focus moving out of the menu closes it.

const byId = (id) => document.getElementById(id);

export function makePageMenu() {
  const button = byId('pageMenuButton');
  const list = byId('pageMenuList');
  const show = (open) => {
    list.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
  };
  button.addEventListener('click', () => {
    const open = list.hidden;
    show(open);
    if (open) list.querySelector('button:not([disabled])')?.focus();
  });
  list.addEventListener('click', (event) => {
    if (event.target.closest('button')) show(false);
  });
  byId('pageMenu').addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !list.hidden) {
      show(false);
      button.focus();
    }
  });
  // The focus leaving the menu closes the list: Tab past its last item or
  // Shift+Tab back from its button (which may leave the page for the
  // browser's own controls), or the focus moved to another element of the
  // page. The browser's window losing the focus, or a click that focuses
  // nothing, leaves it open.
  byId('pageMenu').addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || list.hidden) return;
    const items = list.querySelectorAll('button:not([disabled])');
    const out = event.shiftKey ? event.target === button : event.target === items[items.length - 1];
    if (out) show(false);
  });
  byId('pageMenu').addEventListener('focusout', (event) => {
    if (!list.hidden && event.relatedTarget && !byId('pageMenu').contains(event.relatedTarget)) show(false);
  });
  document.addEventListener('pointerdown', (event) => {
    if (!list.hidden && !byId('pageMenu').contains(event.target)) show(false);
  });
}

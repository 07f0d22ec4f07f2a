// The page's menu: what the page adds to the window, outside the window's own
// layout. A button opens a list of buttons; choosing one, Escape, or a click
// elsewhere closes it.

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
  document.addEventListener('pointerdown', (event) => {
    if (!list.hidden && !byId('pageMenu').contains(event.target)) show(false);
  });
}

// A view of the page's own outside the window's layout (the board set-up,
// the Data view): opened from its Menu item, a link to its address or the
// address itself, left by its close button, Escape or the browser's Back.
// Opening it puts its address in the history; leaving takes it out again and
// gives the focus back to the Menu's button. While `held()` says so, the view
// stays up: leaving is refused and a Back is undone.

const byId = (id) => document.getElementById(id);

export function pageView({ hash, view, item, closer, title, show, onOpen = () => {}, held = () => false }) {
  function open() {
    show(true);
    if (location.hash !== hash) history.pushState(null, '', hash);
    onOpen();
    byId(title).focus();
  }

  function close() {
    if (held()) return;
    show(false);
    if (location.hash === hash) history.pushState(null, '', location.pathname + location.search);
    byId('pageMenuButton').focus();
  }

  function follow() {
    if (location.hash === hash) {
      if (view.hidden) open();
    } else if (!view.hidden) {
      if (held()) history.pushState(null, '', hash);
      else show(false);
    }
  }

  item.addEventListener('click', open);
  closer.addEventListener('click', close);
  // (the Menu's own Escape closes the Menu first)
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && byId('pageMenuList').hidden && !view.hidden) close();
  });
  addEventListener('hashchange', follow);
  addEventListener('popstate', follow);
  // any link to the view's address opens it in place
  document.addEventListener('click', (event) => {
    const a = event.target.closest && event.target.closest(`a[href="${hash}"]`);
    if (!a) return;
    event.preventDefault();
    open();
  });
  return { open, close, follow };
}

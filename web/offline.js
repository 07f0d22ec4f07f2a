// The page without the network: its service worker (sw.js, beside the page)
// keeps the page's files after the first visit. The worker's scope is the
// page's own folder, so the page works from a sub-folder of any host.

export function keepForOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  // Without the network the worker's own update check fails; the kept page
  // runs all the same.
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

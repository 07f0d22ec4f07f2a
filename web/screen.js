// A lesson on a projector: the screen kept awake while the tank runs and the
// page is in view, and the page in full screen on request (the window is
// scaled to fit it as to any other size).

// The Screen Wake Lock, held while `running` is set and the page is visible;
// let go when the page is hidden or closed. Browsers without it run as before.
export function makeWakeLock() {
  let wanted = false;
  let sentinel = null;
  let busy = Promise.resolve();
  const visible = () => document.visibilityState === 'visible';

  const update = () => {
    busy = busy.then(async () => {
      const want = wanted && visible();
      if (want && !sentinel && 'wakeLock' in navigator) {
        try {
          const lock = await navigator.wakeLock.request('screen');
          sentinel = lock;
          // The browser lets it go by itself when the page is hidden.
          lock.addEventListener('release', () => {
            if (sentinel === lock) sentinel = null;
          });
        } catch (_) {
          // refused (a battery saver, a policy): the screen may dim
        }
      } else if (!want && sentinel) {
        const lock = sentinel;
        sentinel = null;
        await lock.release().catch(() => {});
      }
    });
    return busy;
  };
  document.addEventListener('visibilitychange', update);
  addEventListener('pagehide', () => {
    wanted = false;
    update();
  });
  return {
    // Whether the tank runs: the lock follows it.
    run(on) {
      wanted = on;
      return update();
    },
    held: () => sentinel !== null,
    settled: () => busy,
  };
}

export function fullScreenThere() {
  return !!(document.fullscreenEnabled && document.documentElement.requestFullscreen);
}

export function toggleFullScreen() {
  if (document.fullscreenElement) return document.exitFullscreen();
  return document.documentElement.requestFullscreen({ navigationUI: 'hide' });
}

import { inject, onBeforeUnmount } from 'vue'

// Unsaved work of the page being shown: the shell asks before switching away from it, and
// the page's header before leaving the form. The page registers one check, which answers
// true at once when nothing would be lost, or a promise of the user's decision.
export const LEAVE_GUARD = Symbol('leave guard')

export function createLeaveGuard() {
  let check = null
  return {
    register(fn) {
      check = fn
      return () => {
        if (check === fn) check = null
      }
    },
    mayLeave: () => (check ? check() : true),
  }
}

// For a page: `check` stays registered while the component lives.
export function useLeaveCheck(check) {
  const guard = inject(LEAVE_GUARD, null)
  if (guard) onBeforeUnmount(guard.register(check))
}

// For whatever leads away from the page: `leave(go)` runs `go` at once when nothing would
// be lost, after the user agreed otherwise, and not at all when they did not.
export function useLeaveGuard() {
  const guard = inject(LEAVE_GUARD, null)
  return (go) => whenMayLeave(guard ? guard.mayLeave() : true, go)
}

export function whenMayLeave(may, go) {
  if (may === true) return go()
  Promise.resolve(may).then((ok) => ok && go())
}

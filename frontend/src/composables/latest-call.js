import { ref } from 'vue'

// The calls one control starts, of which only the latest may ever apply: starting a call
// aborts the one before it, and `cancel()` (a dialog closing, the page going away) aborts
// the one under way. `pending` holds the key the pending call was started with (true when
// none was given) and false when nothing is pending, for the control's spinner.
export function latestCall() {
  const pending = ref(false)
  let current = null

  function begin(key = true) {
    current?.abort()
    const controller = new AbortController()
    current = controller
    pending.value = key
    return {
      signal: controller.signal,
      // Whether this call is still the one that counts; its answer is dropped otherwise.
      isCurrent: () => current === controller,
      end() {
        if (current !== controller) return
        current = null
        pending.value = false
      },
    }
  }

  function cancel() {
    current?.abort()
    current = null
    pending.value = false
  }

  return { pending, begin, cancel }
}

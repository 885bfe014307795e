// A storage with the localStorage interface, one per test.
export function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial))
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
    dump: () => Object.fromEntries(items),
  }
}

// A stand-in for the HTTP client: every get() returns a promise the test settles.
export function fakeClient() {
  const calls = []
  return {
    calls,
    get(url, options) {
      let settle
      const promise = new Promise((resolve, reject) => {
        settle = { resolve, reject }
      })
      calls.push({ url, options, ...settle })
      return promise
    },
  }
}

export const flush = () => new Promise((r) => setTimeout(r, 0))

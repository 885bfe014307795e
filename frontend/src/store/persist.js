import createPersistedState from 'vuex-persistedstate'
import { isObject } from '../utils/values.js'

// Only the last account name outlives the window, under "vuex" as
// {"corvane":{"last_login_account":…}}.
export const STORAGE_KEY = 'vuex'
export const PERSISTED_PATHS = ['corvane.last_login_account']

// Whatever was saved is read through this: anything but a JSON object holding a text
// account name leaves the initial state alone, and nothing else is ever taken from it.
export function readSaved(key, storage) {
  let saved
  try {
    saved = JSON.parse(storage.getItem(key))
  } catch {
    return undefined
  }
  const account = saved?.corvane?.last_login_account
  if (!isObject(saved) || typeof account !== 'string') {
    return undefined
  }
  return { corvane: { last_login_account: account } }
}

export function persistence(storage) {
  return createPersistedState({
    key: STORAGE_KEY,
    storage,
    paths: PERSISTED_PATHS,
    getState: readSaved,
  })
}

import { describe, expect, it, vi } from 'vitest'
import { createZephalStore } from '../src/store/index.js'
import { memoryStorage, fakeClient, flush } from './helpers.js'

const tokenReply = { user_id: 'u1', access_token: 'at', refresh_token: 'rt', expires_in: 7200 }

// The state of a fresh store, logged out.
const LOGGED_OUT = {
  logged_in: false,
  last_login_account: '',
  identity: { user_id: '', access_token: '', refresh_token: '' },
  security: { token: '', device_query: {} },
  user_info: { status: 'waiting', reason: '' },
}
const NO_PAGE_FLAGS = {
  general: { show_login: false },
  link_device: { show_create: false },
  settings: { selected_device: '', selected_device_platform: '' },
}
const INITIAL = { corvane: LOGGED_OUT, zephal: { discovered: [] }, page: NO_PAGE_FLAGS }

function make(saved) {
  const storage = memoryStorage(saved === undefined ? {} : { vuex: saved })
  const client = fakeClient()
  const store = createZephalStore({ storage, client })
  return { store, storage, client }
}

describe('store state and getters', () => {
  it('starts from the initial values, logged out', () => {
    const { store } = make()
    expect(store.state).toEqual(INITIAL)
    expect(store.getters).toMatchObject({
      corvane_logged_in: false,
      corvane_last_login: '',
      corvane_access_token: '',
      corvane_refresh_token: '',
      corvane_device_token: '',
      corvane_device_query: {},
      zephal_discovered: [],
      page_show_login: false,
      page_show_create: false,
      page_settings_selected_device: '',
      page_settings_selected_device_platform: '',
    })
  })

  it('login, user information and logout move the getters; logout keeps the account', () => {
    const { store } = make()
    store.commit('CORVANE_LAST_LOGIN', 'alice')
    store.commit('CORVANE_LOGIN', tokenReply)
    store.commit('CORVANE_UPDATE_USER_INFO', {
      company: { token: 'team-1' },
      deviceQuery: { company_id: 'c1' },
    })
    expect(store.state.corvane.identity).toEqual({ user_id: 'u1', access_token: 'at', refresh_token: 'rt' })
    expect(store.getters).toMatchObject({
      corvane_logged_in: true,
      corvane_last_login: 'alice',
      corvane_access_token: 'at',
      corvane_refresh_token: 'rt',
      corvane_device_token: 'team-1',
      corvane_device_query: { company_id: 'c1' },
    })

    store.commit('CORVANE_LOGOUT')
    expect(store.state.corvane).toEqual({ ...LOGGED_OUT, last_login_account: 'alice' })
  })

  it.each([
    ['no data', undefined],
    ['no company', { deviceQuery: { a: 1 } }],
    ['company not an object', { company: 'x', deviceQuery: { a: 1 } }],
  ])('user information with %s changes nothing', (_, data) => {
    const { store } = make()
    store.commit('CORVANE_UPDATE_USER_INFO', { company: { token: 't0' }, deviceQuery: { q: 0 } })
    store.commit('CORVANE_UPDATE_USER_INFO', data)
    expect(store.getters.corvane_device_token).toBe('t0')
    expect(store.getters.corvane_device_query).toEqual({ q: 0 })
  })

  it('knows whether the user information of the current login has arrived', () => {
    const { store } = make()
    const status = () => store.getters.corvane_user_info
    const USABLE = { company: { token: 't' }, deviceQuery: { company_id: 'c' } }
    const steps = [
      ['login', () => store.commit('CORVANE_LOGIN', tokenReply), 'waiting', ''],
      ['a reply without the company', () => store.commit('CORVANE_UPDATE_USER_INFO', { deviceQuery: {} }), 'waiting', ''],
      ['a failed fetch', () => store.commit('CORVANE_USER_INFO_FAILED', 'HTTP 500'), 'failed', 'HTTP 500'],
      ['another fetch', () => store.commit('CORVANE_USER_INFO_ASKED'), 'waiting', ''],
      ['a usable reply', () => store.commit('CORVANE_UPDATE_USER_INFO', USABLE), 'known', ''],
      ['a later failure keeps what is known', () => store.commit('CORVANE_USER_INFO_FAILED', 'x'), 'known', ''],
      ['asking again keeps it too', () => store.commit('CORVANE_USER_INFO_ASKED'), 'known', ''],
      ['another login waits for its own', () => store.commit('CORVANE_LOGIN', tokenReply), 'waiting', ''],
      ['known again', () => store.commit('CORVANE_UPDATE_USER_INFO', USABLE), 'known', ''],
      ['logout', () => store.commit('CORVANE_LOGOUT'), 'waiting', ''],
    ]
    for (const [what, act, want, reason] of steps) {
      act()
      expect(status(), what).toEqual({ status: want, reason })
    }
  })

  it('each failure is a new value, so that the same reason twice is seen twice', () => {
    const { store } = make()
    store.commit('CORVANE_LOGIN', tokenReply)
    store.commit('CORVANE_USER_INFO_FAILED', 'same')
    const first = store.getters.corvane_user_info
    store.commit('CORVANE_USER_INFO_FAILED', 'same')
    expect(store.getters.corvane_user_info).not.toBe(first)
  })

  it('page flags and the settings selection', () => {
    const { store } = make()
    store.commit('PAGE_SHOW_LOGIN', true)
    store.commit('PAGE_SHOW_CREATE_DEVICE', true)
    store.commit('PAGE_SETTINGS_SELECT_DEVICE', { device: '127.0.0.5', platform: 'wince' })
    expect(store.getters.page_show_login).toBe(true)
    expect(store.getters.page_show_create).toBe(true)
    expect(store.getters.page_settings_selected_device).toBe('127.0.0.5')
    expect(store.getters.page_settings_selected_device_platform).toBe('wince')
    store.commit('PAGE_SHOW_LOGIN', false)
    store.commit('PAGE_SHOW_CREATE_DEVICE', false)
    store.commit('PAGE_SETTINGS_SELECT_DEVICE', { device: '', platform: '' })
    expect(store.state.page).toEqual(NO_PAGE_FLAGS)
  })
})

describe('discovery fetch', () => {
  const clientA = { role: 'zephal', address: '127.0.0.5', mac: 'a4bb6d1c2e3f' }
  const clientB = { role: 'zephal', address: '127.0.0.6', mac: '025a7f000006' }

  it('asks /discovery_list without waiting and applies the replace/ignore rules', async () => {
    const { store, client } = make()
    const steps = [
      [{ data: { success: true, data: { zephals: [clientA, clientB] } } }, [clientA, clientB]],
      [{ data: { success: false, message: 'x' } }, [clientA, clientB]],
      [new Error('Network Error'), [clientA, clientB]],
      [{ data: { success: true, data: { zephals: null } } }, []],
      [{ data: { success: true, data: { zephals: [clientB] } } }, [clientB]],
      [{ data: { success: true, data: {} } }, []],
    ]
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const [reply, expected] of steps) {
      store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
      const call = client.calls.at(-1)
      expect(call.url).toBe('/discovery_list')
      if (reply instanceof Error) call.reject(reply)
      else call.resolve(reply)
      await flush()
      expect(store.getters.zephal_discovered).toEqual(expected)
    }
    expect(error).toHaveBeenCalledOnce()
    error.mockRestore()
  })

  it('overlapping requests: a reply older than the one shown is dropped, one in order applies', async () => {
    const { store, client } = make()
    for (let i = 0; i < 3; i++) store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    const [first, second, third] = client.calls
    second.resolve({ data: { success: true, data: { zephals: [clientB] } } })
    await flush()
    first.resolve({ data: { success: true, data: { zephals: [clientA] } } })
    await flush()
    expect(store.getters.zephal_discovered).toEqual([clientB])
    third.resolve({ data: { success: true, data: { zephals: [clientA, clientB] } } })
    await flush()
    expect(store.getters.zephal_discovered).toEqual([clientA, clientB])
  })
  // The page asks for the reply as text: an unchanged text gives the very list shown, with
  // nothing parsed again; a new one is parsed once, its records frozen for the views.
  it('a reply as text: unchanged text keeps the same list, a new one replaces it, frozen', async () => {
    const { store, client } = make()
    const reply = (zephals) => ({ data: JSON.stringify({ success: true, data: { zephals } }) })
    const answer = async (data) => {
      store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
      expect(client.calls.at(-1).options).toEqual({ responseType: 'text' })
      client.calls.at(-1).resolve(data)
      await flush()
      return store.getters.zephal_discovered
    }
    const first = await answer(reply([clientA, clientB]))
    expect(first).toEqual([clientA, clientB])
    expect(Object.isFrozen(first) && first.every(Object.isFrozen)).toBe(true)
    const parse = vi.spyOn(JSON, 'parse')
    expect(await answer(reply([clientA, clientB]))).toBe(first)
    expect(parse).not.toHaveBeenCalled()
    parse.mockRestore()
    expect(await answer({ data: 'not json' })).toBe(first)
    expect(await answer({ data: JSON.stringify({ success: false }) })).toBe(first)
    expect(await answer(reply([clientB]))).toEqual([clientB])
    expect(await answer(reply(null))).toEqual([])
    expect(await answer(reply([clientA, clientB]))).toEqual([clientA, clientB])
  })

  it('the discovery status is asked only while a view shows it: at once, then with each list poll', async () => {
    const asks = []
    const fetchStatus = vi.fn(({ signal }) => new Promise((resolve, reject) => {
      asks.push({ resolve, signal })
      signal.addEventListener('abort', () => reject(new Error('aborted')))
    }))
    const store = createZephalStore({ storage: memoryStorage(), client: fakeClient(), fetchStatus })
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    expect(fetchStatus).not.toHaveBeenCalled()
    store.commit('ZEPHAL_WATCH_DISCOVERY_STATUS', true)
    store.commit('ZEPHAL_WATCH_DISCOVERY_STATUS', true)
    expect(fetchStatus).toHaveBeenCalledTimes(1)
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    expect(fetchStatus).toHaveBeenCalledTimes(2)
    // The newer answer stays when the older one comes late.
    asks[1].resolve({ interfaces: [], problem: 'p2', clients: [] })
    await flush()
    asks[0].resolve({ interfaces: [], problem: 'p1', clients: [] })
    await flush()
    expect(store.getters.zephal_discovery_status).toMatchObject({ problem: 'p2', at: expect.any(Number) })
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    store.commit('ZEPHAL_WATCH_DISCOVERY_STATUS', false)
    expect(asks[2].signal.aborted).toBe(false)
    store.commit('ZEPHAL_WATCH_DISCOVERY_STATUS', false)
    expect(asks[2].signal.aborted).toBe(true)
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    expect(fetchStatus).toHaveBeenCalledTimes(3)
  })
})

describe('persistence under "vuex"', () => {
  it('saves only the account name, after every mutation, the discovery one included', () => {
    const { store, storage } = make()
    store.commit('CORVANE_LAST_LOGIN', 'alice')
    store.commit('CORVANE_LOGIN', tokenReply)
    store.commit('CORVANE_UPDATE_USER_INFO', { company: { token: 'secret' }, deviceQuery: {} })
    expect(JSON.parse(storage.dump().vuex)).toEqual({ corvane: { last_login_account: 'alice' } })

    storage.removeItem('vuex')
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    expect(JSON.parse(storage.dump().vuex)).toEqual({ corvane: { last_login_account: 'alice' } })
  })

  it('restores the account name and nothing else; a restart is logged out', () => {
    const saved = JSON.stringify({
      corvane: { last_login_account: 'bob', logged_in: true, identity: { access_token: 'old' } },
      zephal: { discovered: [{ address: 'stale' }] },
      page: { general: { show_login: true } },
    })
    const { store } = make(saved)
    expect(store.state).toEqual({ ...INITIAL, corvane: { ...LOGGED_OUT, last_login_account: 'bob' } })
  })

  it.each([
    ['unparsable text', '{"corvane":'],
    ['a JSON string', '"bob"'],
    ['a number', '42'],
    ['null', 'null'],
    ['an array', '[{"corvane":{"last_login_account":"bob"}}]'],
    ['corvane not an object', '{"corvane":"bob"}'],
    ['an account that is not text', '{"corvane":{"last_login_account":{"$x":1}}}'],
  ])('ignores %s and starts from the initial values', (_, saved) => {
    const { store } = make(saved)
    expect(store.state).toEqual(INITIAL)
  })
})

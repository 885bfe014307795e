import { shallowRef } from 'vue'
import { createStore } from 'vuex'
import { discoveryListReader } from '../api/discovery-list.js'
import { isObject, textOf } from '../utils/values.js'
import { persistence } from './persist.js'

// Whether the user information of the current login has arrived: the device list waits for
// its company filter. "waiting" until the first usable reply ("known"); "failed" with the
// reason when a fetch gave none, until the next fetch is asked for.
const userInfoWaiting = () => ({ status: 'waiting', reason: '' })

function initialState() {
  return {
    corvane: {
      logged_in: false,
      last_login_account: '',
      identity: {
        user_id: '',
        access_token: '',
        refresh_token: '',
      },
      security: {
        token: '',
        device_query: {},
      },
      user_info: userInfoWaiting(),
    },
    zephal: {
      discovered: [],
    },
    page: {
      general: { show_login: false },
      link_device: { show_create: false },
      settings: { selected_device: '', selected_device_platform: '' },
    },
  }
}

// `heard` holds the service's word on discovery ({ interfaces, problem, clients, at }), null
// until asked: fetched beside the list only while a view shows it. It lives beside the
// state, which keeps its long-standing shape.
function makeMutations(client, fetchStatus, heard) {
  // Numbers of the discovery requests sent, and of the one whose reply is shown.
  const discovery = { asked: 0, shown: 0 }
  const fetchDiscoveryList = discoveryListReader(client)
  // The same for the discovery status, how many views show it, and the asks under way
  // (aborted once no view shows it any more).
  const status = { asked: 0, shown: 0, watchers: 0, pending: new Set() }
  const updateStatus = () => {
    const asked = ++status.asked
    const controller = new AbortController()
    status.pending.add(controller)
    fetchStatus({ signal: controller.signal })
      .then((answer) => {
        if (controller.signal.aborted || asked < status.shown) return
        status.shown = asked
        heard.value = { ...answer, at: Date.now() }
      })
      // A failed ask keeps the last answer: the list's own view says when the service is gone.
      .catch((err) => {
        if (!controller.signal.aborted) console.error('discovery status:', err)
      })
      .finally(() => status.pending.delete(controller))
  }
  return {
    CORVANE_LAST_LOGIN(state, account) {
      state.corvane.last_login_account = account
    },
    CORVANE_LOGIN(state, reply) {
      const identity = state.corvane.identity
      identity.user_id = textOf(reply?.user_id)
      identity.access_token = textOf(reply?.access_token)
      identity.refresh_token = textOf(reply?.refresh_token)
      state.corvane.user_info = userInfoWaiting()
      state.corvane.logged_in = true
    },
    CORVANE_LOGOUT(state) {
      const { identity, security } = state.corvane
      identity.user_id = ''
      identity.access_token = ''
      identity.refresh_token = ''
      security.token = ''
      security.device_query = {}
      state.corvane.user_info = userInfoWaiting()
      state.corvane.logged_in = false
    },
    CORVANE_UPDATE_USER_INFO(state, data) {
      // A reply without the company tells us nothing; keep what we have.
      if (!isObject(data) || !isObject(data.company)) return
      state.corvane.security.token = textOf(data.company.token)
      state.corvane.security.device_query = isObject(data.deviceQuery) ? data.deviceQuery : {}
      state.corvane.user_info = { status: 'known', reason: '' }
    },
    // A new fetch after a failed one: waiting again.
    CORVANE_USER_INFO_ASKED(state) {
      if (state.corvane.user_info.status === 'failed') state.corvane.user_info = userInfoWaiting()
    },
    // A fetch that gave no usable reply. Once known, the filter of this login stays known.
    // Each failure is a new value, so that a watcher sees it even with the same reason.
    CORVANE_USER_INFO_FAILED(state, reason) {
      if (state.corvane.user_info.status === 'known') return
      state.corvane.user_info = { status: 'failed', reason: textOf(reason) }
    },
    // Starts the fetch and returns at once. Requests may overlap; a reply older than the
    // one already shown is dropped, so a client that has gone never comes back from a late
    // answer.
    ZEPHAL_UPDATE_DISCOVERY_LIST(state) {
      const asked = ++discovery.asked
      fetchDiscoveryList()
        .then((zephals) => {
          if (!zephals || asked < discovery.shown) return
          discovery.shown = asked
          // The same list when the reply has not changed: nothing that shows it is redone.
          // A new one is frozen, so the state holds it as it is, without a proxy per record.
          if (zephals !== state.zephal.discovered) state.zephal.discovered = zephals
        })
        .catch((err) => console.error('discovery list:', err))
      if (status.watchers > 0) updateStatus()
    },
    // A view that shows the discovery status starts (true) or stops (false) showing it. The
    // first one asks at once; after that the status rides along with the list's poll.
    ZEPHAL_WATCH_DISCOVERY_STATUS(state, on) {
      status.watchers = Math.max(0, status.watchers + (on ? 1 : -1))
      if (on && status.watchers === 1) updateStatus()
      if (status.watchers === 0) for (const controller of status.pending) controller.abort()
    },
    PAGE_SHOW_LOGIN(state, show) {
      state.page.general.show_login = show
    },
    PAGE_SHOW_CREATE_DEVICE(state, show) {
      state.page.link_device.show_create = show
    },
    PAGE_SETTINGS_SELECT_DEVICE(state, { device, platform }) {
      state.page.settings.selected_device = device
      state.page.settings.selected_device_platform = platform
    },
  }
}

const makeGetters = (heard) => ({
  corvane_logged_in: (state) => state.corvane.logged_in,
  corvane_last_login: (state) => state.corvane.last_login_account,
  corvane_access_token: (state) => state.corvane.identity.access_token,
  corvane_refresh_token: (state) => state.corvane.identity.refresh_token,
  corvane_device_token: (state) => state.corvane.security.token,
  corvane_device_query: (state) => state.corvane.security.device_query,
  corvane_user_info: (state) => state.corvane.user_info,
  zephal_discovered: (state) => state.zephal.discovered,
  zephal_discovery_status: () => heard.value,
  page_show_login: (state) => state.page.general.show_login,
  page_show_create: (state) => state.page.link_device.show_create,
  page_settings_selected_device: (state) => state.page.settings.selected_device,
  page_settings_selected_device_platform: (state) => state.page.settings.selected_device_platform,
})

// The HTTP client's code is not needed to draw the first page: it loads with the first
// request, which the first page's header makes as it is created.
const serviceHttp = {
  get: (...args) => import('../api/http.js').then(({ http }) => http.get(...args)),
}
const discoveryStatus = (options) =>
  import('../api/local-service.js').then((service) => service.discoveryStatus(options))

// The saved account name is restored here, before any component exists. `client` is the
// HTTP client the discovery list is fetched with (the local service's by default), and
// `fetchStatus` asks for the discovery status.
export function createZephalStore({
  storage = window.localStorage,
  client = serviceHttp,
  fetchStatus = discoveryStatus,
} = {}) {
  const heard = shallowRef(null)
  return createStore({
    state: initialState(),
    mutations: makeMutations(client, fetchStatus, heard),
    getters: makeGetters(heard),
    plugins: [persistence(storage)],
  })
}

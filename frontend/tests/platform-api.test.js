import { Readable } from 'node:stream'
import { AxiosError } from 'axios'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { createPlatformMock } from '../../tests/support/platform-mock.mjs'
import { endpoints, registrationUrl } from '../src/api/endpoints.js'
import { http, loginHttp } from '../src/api/http.js'
import { platformAddresses } from '../src/api/platform-addresses.js'
import { createDevice, listDevices, removeDevice } from '../src/api/devices.js'
import { authenticate, fetchUserInfo, refusalMessage, requestToken } from '../src/api/platform.js'
import { createZephalStore } from '../src/store/index.js'
import { LINKED, NOT_LINKED } from '../src/utils/device-list.js'
import { deviceDescription } from '../src/utils/linking.js'
import { memoryStorage } from './helpers.js'

// The page's platform calls against the platform mock the browser suite uses, in process:
// the mock's two servers are created but never listen, and the page's HTTP set-ups hand
// each request to the server its address names. A path, method or header the mock does
// not know fails here as it would against the platform.

const servers = vi.hoisted(() => [])
vi.mock('node:http', async (original) => {
  const real = await original()
  const createServer = (...args) => {
    const server = real.default.createServer(...args)
    servers.push(server)
    return server
  }
  return { ...real, createServer, default: { ...real.default, createServer } }
})

const BOUNDARY = 'platform-api-test'

function encodeBody(data, headers) {
  if (data instanceof FormData) {
    headers['content-type'] = `multipart/form-data; boundary=${BOUNDARY}`
    const parts = [...data].map(([name, value]) => `--${BOUNDARY}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`)
    return `${parts.join('')}--${BOUNDARY}--\r\n`
  }
  return data === undefined || data === null ? '' : String(data)
}

// An axios adapter: the request goes to the mock's listener for its origin as a plain
// request/response pair.
function mockAdapter(listeners, seen) {
  return (config) =>
    new Promise((resolve, reject) => {
      const url = new URL(http.getUri(config))
      const server = listeners[url.origin]
      if (!server) return reject(new AxiosError(`no listener at ${url.origin}`, AxiosError.ERR_NETWORK, config))
      seen.push(`${config.method.toUpperCase()} ${url.origin}${url.pathname}`)
      const headers = Object.fromEntries(Object.entries(config.headers.toJSON()).map(([k, v]) => [k.toLowerCase(), String(v)]))
      const req = Readable.from([Buffer.from(encodeBody(config.data, headers))])
      Object.assign(req, { method: config.method.toUpperCase(), url: url.pathname + url.search, headers })
      const res = {
        statusCode: 200,
        headers: {},
        setHeader(name, value) {
          this.headers[name.toLowerCase()] = value
        },
        end(body = '') {
          const response = { data: String(body), status: this.statusCode, statusText: '', headers: this.headers, config, request: {} }
          if (config.validateStatus(response.status)) resolve(response)
          else reject(new AxiosError(`Request failed with status code ${response.status}`, AxiosError.ERR_BAD_RESPONSE, config, {}, response))
        },
      }
      server.emit('request', req, res)
    })
}

// The cases run in order, each on what the one before left: login, then devices.
describe('platform calls against the platform mock', () => {
  const mock = createPlatformMock()
  const [authServer, webServer] = servers
  const seen = []
  const adapter = mockAdapter(
    {
      [new URL(platformAddresses.authEndpoint).origin]: authServer,
      [new URL(platformAddresses.webEndpoint).origin]: webServer,
    },
    seen,
  )
  const store = createZephalStore({ storage: memoryStorage(), client: { get: () => new Promise(() => {}) } })

  beforeAll(() => {
    http.defaults.adapter = adapter
    loginHttp.defaults.adapter = adapter
  })
  afterAll(() => {
    delete http.defaults.adapter
    delete loginHttp.defaults.adapter
  })

  it('two servers were created, none listens', () => {
    expect(servers).toHaveLength(2)
    expect(servers.every((s) => !s.listening)).toBe(true)
    expect(mock.state.devices).toEqual([])
  })

  it('a wrong password is refused with code 1001', async () => {
    const reply = await authenticate('demo', 'wrong')
    expect(reply).toMatchObject({ success: false, code: 1001 })
    expect(refusalMessage(reply.code)).toBe('账号或密码错误，请重新输入')
  })

  it('logs in: code, tokens, then the company token and device query', async () => {
    const auth = await authenticate('demo', 'demo123')
    expect(auth.success).toBe(true)
    const tokens = await requestToken(auth.data.authCode)
    store.commit('CORVANE_LOGIN', tokens)
    expect(store.getters.corvane_access_token).toMatch(/^at-/)
    await fetchUserInfo(store)
    expect(store.getters.corvane_device_token).toBe('team-token-demo')
    expect(store.getters.corvane_device_query).toEqual({ company_id: 'c-demo' })
  })

  it('creates, lists with status and search, and removes a device', async () => {
    const description = deviceDescription({ name: 'Line 1', serialMode: 'manual', serial: 'SN-0001', mac: 'a4bb6d1c2e3f' })
    expect(await createDevice(store, description)).toEqual({ success: true, datas: { uuid: 'SN-0001' } })

    const list = (query) => listDevices(store, { status: '', search: '', page: 1, ...query })
    const uuids = (reply) => reply.data.data.map((d) => d.uuid)
    const all = await list({})
    expect(all).toMatchObject({ success: true, data: { recordsTotal: 1 } })
    expect(all.data.data[0]).toMatchObject({ uuid: 'SN-0001', company_id: 'c-demo', baseInfo: { name: 'Line 1', mac: 'A4-BB-6D-1C-2E-3F' } })
    expect(uuids(await list({ status: NOT_LINKED }))).toEqual(['SN-0001'])
    expect(uuids(await list({ status: LINKED }))).toEqual([])
    expect(uuids(await list({ search: 'a4-bb' }))).toEqual(['SN-0001'])
    expect(uuids(await list({ search: 'line.1' }))).toEqual([])

    await removeDevice(store, 'SN-0001')
    expect(uuids(await list({}))).toEqual([])
  })

  it('user information: a failure is kept with its reason; an answer for an ended login is dropped', async () => {
    const fresh = createZephalStore({ storage: memoryStorage(), client: { get: () => new Promise(() => {}) } })
    const auth = await authenticate('demo', 'demo123')
    fresh.commit('CORVANE_LOGIN', await requestToken(auth.data.authCode))
    vi.spyOn(console, 'error').mockImplementation(() => {})

    mock.state.userInfoStatus = 500
    await fetchUserInfo(fresh)
    expect(fresh.getters.corvane_user_info).toEqual({ status: 'failed', reason: 'Corvane云平台返回 HTTP 500' })

    mock.state.userInfoStatus = 200
    const late = fetchUserInfo(fresh)
    expect(fresh.getters.corvane_user_info.status).toBe('waiting')
    fresh.commit('CORVANE_LOGOUT')
    await late
    expect(fresh.getters.corvane_device_token).toBe('')
    expect(fresh.getters.corvane_user_info.status).toBe('waiting')
    vi.restoreAllMocks()
  })

  it('the registration page is on the authorisation endpoint', async () => {
    const reply = await http.get(registrationUrl())
    expect(reply.status).toBe(200)
    expect(new URL(registrationUrl()).searchParams.get('redirect_uri')).toBe(`${platformAddresses.webEndpoint}/oauth/login`)
  })

  it('every address of the endpoint table was called on the listener that answers it', () => {
    const called = new Set(seen.map((line) => line.split(' ')[1]))
    for (const url of Object.values(endpoints)) expect(called).toContain(url)
  })
})

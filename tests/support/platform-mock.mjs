#!/usr/bin/env node
// A stand-in for the Corvane platform's web API, for end-to-end tests and manual runs.
// Two listeners on loopback: the authorisation endpoint and the web endpoint, so a call sent
// to the wrong one fails as it would against the real platform. State is in memory.
//
//   node tests/support/platform-mock.mjs [--host 127.0.0.1] [--auth-port 18401] [--web-port 18402]
//                                       [--origin http://localhost:20731]...
//
// Accounts: demo / demo123 (company token "team-token-demo"). Test control, on both ports:
//   POST /__mock/reset              back to the initial accounts, devices and settings
//   POST /__mock/config  {json}     authStatus, tokenStatus, userInfoStatus (HTTP status to
//                                   answer with), refuse (refusal code for every login),
//                                   accounts {name: {password, code?}}, devices [...],
//                                   createReply (answer every device creation with this body),
//                                   delays {path: ms} (answer that route late; 'hang': never),
//                                   onlineAfterMs (a device created from now on reports
//                                   online, i.e. gets last_online_date, this long after)
//   POST /__mock/online {uuid}      the device reports online now (also mock.markOnline(uuid))
//   GET  /__mock/requests           every request seen: method, port, path, query, headers, fields
import http from 'node:http'
import { randomBytes } from 'node:crypto'
import { pathToFileURL } from 'node:url'

const DEFAULT_ORIGINS = ['http://localhost:20731', 'http://127.0.0.1:20731', 'http://[::1]:20731']

function initialState() {
  return {
    accounts: {
      demo: { password: 'demo123', company: 'c-demo', companyToken: 'team-token-demo' },
    },
    devices: [],
    codes: new Map(), // authCode -> account name
    sessions: new Map(), // "access-_-refresh" -> account name
    authStatus: 200,
    tokenStatus: 200,
    userInfoStatus: 200,
    refuse: null,
    createReply: null, // a fixed answer to every creation, for refusals
    delays: {}, // path -> ms before the answer, or 'hang' for none at all
    onlineAfterMs: null,
    onlineAt: new Map(), // uuid -> time at which that device reports online
    requests: [],
  }
}

let counter = 0
// A record id whose first eight hex digits are the creation time in seconds.
export function recordId(seconds = Math.floor(Date.now() / 1000)) {
  counter += 1
  return seconds.toString(16).padStart(8, '0') + counter.toString(16).padStart(16, '0')
}

// ---- multipart/form-data (text fields only)
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '')
  if (!m) return null
  const boundary = `--${m[1] || m[2]}`
  const fields = []
  for (const part of body.toString('utf8').split(boundary).slice(1)) {
    if (part.startsWith('--')) break
    const split = part.indexOf('\r\n\r\n')
    if (split < 0) continue
    const head = part.slice(0, split)
    const name = /name="([^"]*)"/i.exec(head)
    if (!name) continue
    fields.push([name[1], part.slice(split + 4).replace(/\r\n$/, '')])
  }
  return fields
}

// ---- the platform's query language, as much of it as the page uses
const get = (obj, path) => path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), obj)

export function matches(record, filter) {
  return Object.entries(filter || {}).every(([key, cond]) => {
    if (key === '$or') return Array.isArray(cond) && cond.some((f) => matches(record, f))
    if (key === '$and') return Array.isArray(cond) && cond.every((f) => matches(record, f))
    const value = get(record, key)
    if (cond !== null && typeof cond === 'object' && !Array.isArray(cond)) {
      return Object.entries(cond).every(([op, arg]) => {
        switch (op) {
          case '$exists':
            return (value !== undefined) === Boolean(arg)
          case '$regex':
            return value != null && new RegExp(arg, cond.$options || '').test(String(value))
          case '$options':
            return true
          case '$ne':
            return value !== arg
          case '$in':
            return Array.isArray(arg) && arg.includes(value)
          default:
            throw new Error(`unsupported operator ${op}`)
        }
      })
    }
    return value === cond
  })
}

function sortBy(records, sort) {
  const keys = Object.entries(sort || {})
  return [...records].sort((a, b) => {
    for (const [k, dir] of keys) {
      const x = get(a, k)
      const y = get(b, k)
      if (x < y) return -dir
      if (x > y) return dir
    }
    return 0
  })
}

export function createPlatformMock({
  host = '127.0.0.1',
  authPort = 18401,
  webPort = 18402,
  origins = DEFAULT_ORIGINS,
  log = () => {},
} = {}) {
  let state = initialState()
  // Answers held back by `delays`: at a reset or stop they are dropped and their connections
  // closed, so that nothing of one test answers in the next.
  const held = new Map() // response -> timer (undefined for a hanging one)
  const dropHeld = () => {
    for (const [res, timer] of held) {
      clearTimeout(timer)
      res.destroy()
    }
    held.clear()
  }

  const json = (res, status, body) => {
    res.statusCode = status
    res.setHeader('Content-Type', 'application/json; charset=utf-8')
    res.end(JSON.stringify(body))
  }

  const cors = (req, res) => {
    const origin = req.headers.origin
    if (origin && origins.includes(origin)) {
      res.setHeader('Access-Control-Allow-Origin', origin)
      res.setHeader('Access-Control-Allow-Credentials', 'true')
      res.setHeader('Vary', 'Origin')
    }
  }

  const sessionOf = (req) => {
    const m = /^Bearer (.*)$/.exec(req.headers.authorization || '')
    return m ? state.sessions.get(m[1]) : undefined
  }

  const account = (name) => state.accounts[name]

  // A device reports online: from then on its record has the time of its last connection.
  const markOnline = (uuid, at = Date.now()) => {
    state.onlineAt.delete(uuid)
    for (const d of state.devices) if (d.uuid === uuid) d.last_online_date = at
  }
  // Devices due to report by now do so, before anyone looks at the list.
  const reportDue = () => {
    for (const [uuid, at] of state.onlineAt) if (at <= Date.now()) markOnline(uuid, at)
  }

  const authRoutes = {
    'POST /authenticate': (req, res, { fields }) => {
      if (state.authStatus !== 200) return json(res, state.authStatus, { success: false })
      const f = Object.fromEntries(fields || [])
      if (f.app !== 'true') return json(res, 400, { success: false, message: 'app must be "true"' })
      if (state.refuse !== null) return json(res, 200, { success: false, code: state.refuse })
      const user = account(f.username)
      if (!user) return json(res, 200, { success: false, code: 1002, message: 'no such user' })
      if (user.code) return json(res, 200, { success: false, code: user.code })
      if (user.password !== f.password) return json(res, 200, { success: false, code: 1001 })
      const authCode = randomBytes(8).toString('hex')
      state.codes.set(authCode, f.username)
      res.setHeader('Set-Cookie', `corvane_sid=${randomBytes(8).toString('hex')}; Path=/; HttpOnly`)
      json(res, 200, { success: true, data: { authCode } })
    },
    'POST /oauth/token': (req, res, { fields }) => {
      if (state.tokenStatus !== 200) return json(res, state.tokenStatus, { error: 'unavailable' })
      const f = Object.fromEntries(fields || [])
      const name = state.codes.get(f.code)
      if (f.app !== 'true' || !name) return json(res, 400, { error: 'invalid_grant' })
      state.codes.delete(f.code) // one-time code
      const access = `at-${randomBytes(6).toString('hex')}`
      const refresh = `rt-${randomBytes(6).toString('hex')}`
      state.sessions.set(`${access}-_-${refresh}`, name)
      json(res, 200, {
        user_id: `u-${name}`,
        access_token: access,
        refresh_token: refresh,
        token_type: 'bearer',
        expires_in: 7200,
      })
    },
    'GET /login': (req, res) => {
      res.setHeader('Content-Type', 'text/html; charset=utf-8')
      res.end('<!DOCTYPE html><title>注册</title><p>registration</p>')
    },
  }

  const webRoutes = {
    'GET /app/corvane/v1/getUserInfo': (req, res) => {
      if (state.userInfoStatus !== 200) return json(res, state.userInfoStatus, { success: false })
      const name = sessionOf(req)
      if (!name) return json(res, 401, { success: false, message: 'unauthorised' })
      const user = account(name)
      json(res, 200, {
        success: true,
        data: {
          user: { id: `u-${name}`, name },
          company: { id: user.company, token: user.companyToken },
          deviceQuery: { company_id: user.company },
        },
      })
    },
    'GET /app/corvane/v1/dbexec': (req, res, { query }) => {
      const name = sessionOf(req)
      if (!name) return json(res, 401, { success: false, message: 'unauthorised' })
      if (query.get('operation') !== 'list' || query.get('collection') !== 'device') {
        return json(res, 400, { success: false, message: 'unsupported operation' })
      }
      let params
      try {
        params = JSON.parse(query.get('params'))
      } catch {
        return json(res, 400, { success: false, message: 'params is not JSON' })
      }
      const [filter, , sort, limit, skip] = params
      reportDue()
      let found
      try {
        found = sortBy(state.devices.filter((d) => matches(d, filter)), sort)
      } catch (err) {
        return json(res, 400, { success: false, message: err.message })
      }
      const page = found.slice(skip || 0, (skip || 0) + (limit || found.length))
      json(res, 200, { success: true, data: { data: page, recordsTotal: found.length } })
    },
    'POST /device/create': (req, res, { query }) => {
      const name = sessionOf(req)
      if (!name) return json(res, 401, { success: false, messages: ['未登录'] })
      if (state.createReply) return json(res, 200, state.createReply)
      let desc
      try {
        desc = JSON.parse(query.get('data'))
      } catch {
        return json(res, 200, { success: false, messages: ['参数错误'] })
      }
      const uuid = desc.uuid_type === 2 ? String(desc.uuid || '') : `CV${randomBytes(5).toString('hex').toUpperCase()}`
      if (!uuid) return json(res, 200, { success: false, messages: ['序列号不能为空'] })
      if (state.devices.some((d) => d.uuid === uuid)) {
        return json(res, 200, { success: false, messages: ['设备序列号已存在'] })
      }
      const id = recordId()
      state.devices.push({
        _id: id,
        id,
        uuid,
        company_id: account(name).company,
        baseInfo: { name: desc.baseInfo?.name ?? '', mac: desc.baseInfo?.mac ?? '' },
        manufacturer: desc.manufacturer,
        create_date: Date.now(),
      })
      if (state.onlineAfterMs !== null) state.onlineAt.set(uuid, Date.now() + state.onlineAfterMs)
      json(res, 200, { success: true, datas: { uuid } })
    },
    'POST /device/remove': (req, res, { query }) => {
      const name = sessionOf(req)
      if (!name) return json(res, 401, { success: false })
      const before = state.devices.length
      state.devices = state.devices.filter((d) => d.uuid !== query.get('uuid'))
      json(res, 200, { success: true, removed: before - state.devices.length })
    },
  }

  const control = {
    'POST /__mock/reset': (req, res) => {
      dropHeld()
      state = initialState()
      json(res, 200, { ok: true })
    },
    'POST /__mock/config': (req, res, { body }) => {
      const cfg = JSON.parse(body.toString('utf8') || '{}')
      for (const key of ['authStatus', 'tokenStatus', 'userInfoStatus', 'refuse', 'createReply', 'delays', 'onlineAfterMs']) {
        if (key in cfg) state[key] = cfg[key]
      }
      if (cfg.accounts) Object.assign(state.accounts, cfg.accounts)
      if (cfg.devices) {
        state.devices = cfg.devices.map((d) => {
          const id = d.id || recordId(d.created)
          return { _id: id, id, ...d }
        })
      }
      json(res, 200, { ok: true })
    },
    'POST /__mock/online': (req, res, { body }) => {
      markOnline(String(JSON.parse(body.toString('utf8') || '{}').uuid ?? ''))
      json(res, 200, { ok: true })
    },
    'GET /__mock/requests': (req, res) => json(res, 200, state.requests),
  }

  const handler = (routes, port) => (req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const body = Buffer.concat(chunks)
      // No keep-alive: a browser reusing a socket the server is just closing would turn a
      // test's request into a spurious network failure.
      res.setHeader('Connection', 'close')
      const url = new URL(req.url, `http://${host}:${port}`)
      cors(req, res)
      if (req.method === 'OPTIONS') {
        res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS')
        res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type')
        res.statusCode = 204
        return res.end()
      }
      const key = `${req.method} ${url.pathname}`
      const fields = /^multipart\/form-data/i.test(req.headers['content-type'] || '')
        ? parseMultipart(body, req.headers['content-type'])
        : null
      if (!url.pathname.startsWith('/__mock/')) {
        state.requests.push({
          method: req.method,
          port,
          path: url.pathname,
          query: Object.fromEntries(url.searchParams),
          headers: req.headers,
          fields,
          body: fields ? undefined : body.toString('utf8'),
        })
      }
      log(`${key} ${url.search}`)
      const route = control[key] || routes[key]
      if (!route) return json(res, 404, { success: false, message: 'not found' })
      const answer = () => {
        try {
          route(req, res, { body, fields, query: url.searchParams })
        } catch (err) {
          json(res, 500, { success: false, message: err.message })
        }
      }
      const delay = control[key] ? 0 : state.delays[url.pathname]
      if (!delay) return answer()
      // The caller may give up first (its time limit): then nothing is answered.
      res.once('close', () => {
        clearTimeout(held.get(res))
        held.delete(res)
      })
      held.set(res, delay === 'hang' ? undefined : setTimeout(() => {
        held.delete(res)
        answer()
      }, delay))
    })
  }

  const servers = [
    http.createServer(handler(authRoutes, authPort)),
    http.createServer(handler(webRoutes, webPort)),
  ]

  return {
    authEndpoint: `http://${host}:${authPort}`,
    webEndpoint: `http://${host}:${webPort}`,
    get state() {
      return state
    },
    markOnline,
    reset() {
      dropHeld()
      state = initialState()
    },
    async start() {
      await Promise.all(
        servers.map(
          (s, i) =>
            new Promise((resolve, reject) => {
              s.once('error', reject)
              s.listen(i === 0 ? authPort : webPort, host, resolve)
            }),
        ),
      )
      return this
    },
    async stop() {
      dropHeld()
      const closed = Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))))
      servers.forEach((s) => s.closeAllConnections?.())
      await closed
    },
  }
}

// Started by hand: node tests/support/platform-mock.mjs
if (import.meta.url === pathToFileURL(process.argv[1] || '').href) {
  const args = process.argv.slice(2)
  const opt = (name, fallback) => {
    const i = args.indexOf(name)
    return i >= 0 ? args[i + 1] : fallback
  }
  const origins = args.flatMap((a, i) => (a === '--origin' ? [args[i + 1]] : []))
  const mock = createPlatformMock({
    host: opt('--host', '127.0.0.1'),
    authPort: Number(opt('--auth-port', 18401)),
    webPort: Number(opt('--web-port', 18402)),
    origins: origins.length ? origins : DEFAULT_ORIGINS,
    log: (line) => console.log(`platform-mock: ${line}`),
  })
  await mock.start()
  console.log(`platform-mock: ready auth=${mock.authEndpoint} web=${mock.webEndpoint}`)
  const stop = async () => {
    await mock.stop()
    process.exit(0)
  }
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}

import { endpoints } from './endpoints.js'
import { loginHttp } from './http.js'
import { PLATFORM, reasonOf, refusal, send } from './failure.js'
import { isObject } from '../utils/values.js'

// The Corvane platform's login calls, and the header that the calls after login carry.
// The device calls are in devices.js, loaded with the device page.

// The header every platform call carries after login.
export function authorizationHeader(accessToken, refreshToken) {
  return `Bearer ${accessToken}-_-${refreshToken}`
}

// Built from the store's tokens at the moment of the call.
export function authHeaders(store) {
  return {
    Authorization: authorizationHeader(
      store.getters.corvane_access_token,
      store.getters.corvane_refresh_token,
    ),
  }
}

const REFUSALS = {
  1001: '账号或密码错误，请重新输入',
  1002: '用户不存在',
  1003: '当前账号没有权限,请联系管理员获取权限!',
  1004: '用户未激活!',
  1005: '请加入团队!',
  1006: '存储空间已到期未续费!',
}

// The text shown for a refusal code of the authenticate reply.
export function refusalMessage(code) {
  return Object.hasOwn(REFUSALS, code) ? REFUSALS[code] : `未知错误：${code}`
}

const form = (fields) => {
  const body = new FormData()
  for (const [name, value] of fields) body.append(name, value)
  return body
}

// Step 1: account and password for a one-time code. Resolves to the reply object; rejects
// with a CallError when there is no usable reply. `signal` cancels it.
export async function authenticate(username, password, { signal } = {}) {
  const body = form([
    ['app', 'true'],
    ['username', username],
    ['password', password],
  ])
  const reply = await send(PLATFORM, (limit) => loginHttp.post(endpoints.corvane_url_auth, body, { ...limit, signal }))
  if (!isObject(reply.data)) throw refusal(reply.data, PLATFORM)
  return reply.data
}

// Step 2: the code for the tokens.
export async function requestToken(authCode, { signal } = {}) {
  const body = form([
    ['app', 'true'],
    ['code', authCode],
  ])
  const reply = await send(PLATFORM, (limit) => loginHttp.post(endpoints.corvane_url_token, body, { ...limit, signal }))
  if (!isObject(reply.data)) throw refusal(reply.data, PLATFORM)
  return reply.data
}

const NO_COMPANY = 'Corvane云平台的回复中没有公司信息'

// Company token and device query. A failure is written to the console and recorded in the
// store with its reason, so that the device list stops waiting for the company's filter.
// An answer that arrives after a logout or another login is dropped: it is not for this one.
export function fetchUserInfo(store) {
  const token = store.getters.corvane_access_token
  const forThisLogin = () => store.getters.corvane_logged_in && store.getters.corvane_access_token === token
  store.commit('CORVANE_USER_INFO_ASKED')
  return send(PLATFORM, (limit) => loginHttp.get(endpoints.corvane_url_user_info, { ...limit, headers: authHeaders(store) }))
    .then((reply) => {
      if (!forThisLogin()) return
      store.commit('CORVANE_UPDATE_USER_INFO', reply.data?.data)
      if (store.getters.corvane_user_info.status === 'known') return
      console.error('user information without the company:', reply.data)
      store.commit('CORVANE_USER_INFO_FAILED', refusal(reply.data, PLATFORM).reason || NO_COMPANY)
    })
    .catch((err) => {
      console.error('user information:', err)
      if (forThisLogin()) store.commit('CORVANE_USER_INFO_FAILED', reasonOf(err) || '无法连接Corvane云平台')
    })
}

import { endpoints } from './endpoints.js'
import { http } from './http.js'
import { PLATFORM, send } from './failure.js'
import { authHeaders } from './platform.js'
import { deviceListParams } from '../utils/device-list.js'

// The platform's device calls, with the authorisation header built at the moment of the call.
// Each rejects with a CallError when the request fails; `signal` cancels it.

// One page of the company's devices; resolves to the reply body.
export async function listDevices(store, { status, search, page }, { signal } = {}) {
  const params = deviceListParams(store.getters.corvane_device_query, { status, search, page })
  const { data } = await send(PLATFORM, (limit) =>
    http.get(endpoints.corvane_url_dbexec, { ...limit, params, headers: authHeaders(store), signal }),
  )
  return data
}

export async function createDevice(store, dataText, { signal } = {}) {
  const { data } = await send(PLATFORM, (limit) =>
    http.post(endpoints.corvane_url_device_create, {}, { ...limit, params: { data: dataText }, headers: authHeaders(store), signal }),
  )
  return data
}

// Any 2xx counts as done; the body is not read.
export async function removeDevice(store, uuid, { signal } = {}) {
  await send(PLATFORM, (limit) =>
    http.post(endpoints.corvane_url_device_remove, {}, { ...limit, params: { uuid }, headers: authHeaders(store), signal }),
  )
}

import { endpoints } from './endpoints.js'
import { http } from './http.js'
import { authHeaders } from './platform.js'
import { deviceListParams } from '../utils/device-list.js'

// The platform's device calls, with the authorisation header built at the moment of the call.

// One page of the company's devices; resolves to the reply body.
export async function listDevices(store, { status, search, page }) {
  const params = deviceListParams(store.getters.corvane_device_query, { status, search, page })
  const { data } = await http.get(endpoints.corvane_url_dbexec, { params, headers: authHeaders(store) })
  return data
}

export async function createDevice(store, dataText) {
  const { data } = await http.post(endpoints.corvane_url_device_create, {}, { params: { data: dataText }, headers: authHeaders(store) })
  return data
}

// Any 2xx counts as done; the body is not read.
export async function removeDevice(store, uuid) {
  await http.post(endpoints.corvane_url_device_remove, {}, { params: { uuid }, headers: authHeaders(store) })
}

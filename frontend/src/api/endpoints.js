import { platformAddresses } from './platform-addresses.js'

// Every platform call: a base address joined with a path.
export function endpointTable({ authEndpoint, webEndpoint }) {
  return Object.freeze({
    corvane_url_auth: `${authEndpoint}/authenticate`,
    corvane_url_token: `${authEndpoint}/oauth/token`,
    corvane_url_user_info: `${webEndpoint}/app/corvane/v1/getUserInfo`,
    corvane_url_device_create: `${webEndpoint}/device/create`,
    corvane_url_device_remove: `${webEndpoint}/device/remove`,
    corvane_url_dbexec: `${webEndpoint}/app/corvane/v1/dbexec`,
  })
}

export const endpoints = endpointTable(platformAddresses)

// The platform's registration page, returning to the web endpoint's login page afterwards.
// The doubled ampersand is what the platform has always been sent.
export function registrationUrl({ authEndpoint, webEndpoint } = platformAddresses) {
  const back = encodeURIComponent(`${webEndpoint}/oauth/login`)
  return `${authEndpoint}/login?reg=true&&redirect_uri=${back}`
}

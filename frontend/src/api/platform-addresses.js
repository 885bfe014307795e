// Where the page finds the Corvane platform: its services' addresses, written by CMake as
// VITE_* variables at build time. The defaults are under the reserved .example domain so
// that an unconfigured build never reaches a real service.
const env = import.meta.env

const trimSlash = (url) => String(url).replace(/\/+$/, '')

export const platformAddresses = {
  authEndpoint: trimSlash(env.VITE_CORVANE_AUTH_ENDPOINT || 'https://auth.corvane.example'),
  webEndpoint: trimSlash(env.VITE_CORVANE_WEB_ENDPOINT || 'https://web.corvane.example'),
  // The message queue the clients are linked to.
  mqHost: env.VITE_CORVANE_MQ_HOST || 'mq.corvane.example',
  docsSite: trimSlash(env.VITE_CORVANE_DOCS_SITE || 'https://docs.corvane.example'),
}

// Build settings of the page (VITE_* variables written by CMake). The defaults are under
// the reserved .example domain so that an unconfigured build never reaches a real service.
const env = import.meta.env

const trimSlash = (url) => String(url).replace(/\/+$/, '')

export const settings = {
  version: env.VITE_APP_VERSION || '',
  authEndpoint: trimSlash(env.VITE_CORVANE_AUTH_ENDPOINT || 'https://auth.corvane.example'),
  webEndpoint: trimSlash(env.VITE_CORVANE_WEB_ENDPOINT || 'https://web.corvane.example'),
  mqHost: env.VITE_CORVANE_MQ_HOST || 'mq.corvane.example',
  docsSite: trimSlash(env.VITE_CORVANE_DOCS_SITE || 'https://docs.corvane.example'),
}

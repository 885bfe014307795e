import axios from 'axios'

// No base address and no time limit: a request waits until the network layer gives up.
// axios already treats a status outside 200–299 as a failure, sends objects as JSON,
// URLSearchParams as a form and FormData as multipart, and parses JSON replies.

// Relative paths go to the page's own origin (the local service); absolute ones where
// they point (the platform's web endpoint, a client's port 10102).
// No User-Agent of axios's own either: the fetch adapter (used for clients' replies, see
// failure.js) would add one, and WebKit sends it, which turns a client call into one with a
// preflight that clients need not answer.
export const http = axios.create({ timeout: 0, headers: { 'User-Agent': false } })

// Login calls only: the browser's cookies go along with these cross-site requests.
export const loginHttp = axios.create({ timeout: 0, withCredentials: true })

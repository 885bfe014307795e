import dayjs from 'dayjs'
import { exportFile } from '../api/local-service.js'
import { reasonOf } from '../api/failure.js'
import { toast } from './toast.js'

// Tables saved for spreadsheet programs: UTF-8 with a byte-order mark (without it, a
// spreadsheet on a Chinese system reads the text as GBK), CRLF rows, quoting as in RFC 4180.

const BOM = '\uFEFF'

// A cell starting with one of these is run as a formula by spreadsheet programs; the
// apostrophe makes it plain text there. Every exported cell is text, so nothing is lost.
const FORMULA_START = /^[=+\-@\t\r]/

export function csvField(value) {
  let text = value === undefined || value === null ? '' : String(value)
  if (FORMULA_START.test(text)) text = `'${text}`
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

// `columns`: [{ label, value(row) }], in the order shown on screen.
export function toCsv(columns, rows) {
  const lines = [columns.map((c) => csvField(c.label))]
  for (const row of rows) lines.push(columns.map((c) => csvField(c.value(row))))
  return BOM + lines.map((cells) => cells.join(',')).join('\r\n') + '\r\n'
}

// "客户端列表-20261215-103000.csv", in local time.
export const exportFileName = (title, when = new Date()) => `${title}-${dayjs(when).format('YYYYMMDD-HHmmss')}.csv`

// Saves a table in the user's download folder through the local service and says where,
// or why not. `rowsOf` may fetch (an async function); its failure is reported the same way.
export async function exportTable(title, columns, rowsOf) {
  try {
    const path = await exportFile(exportFileName(title), toCsv(columns, await rowsOf()))
    toast.success(`已导出到 ${path}`)
  } catch (err) {
    console.error('export:', err)
    toast.error('导出失败', reasonOf(err))
  }
}

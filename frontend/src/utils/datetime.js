import dayjs from 'dayjs'
import customParseFormat from 'dayjs/plugin/customParseFormat'
import 'dayjs/locale/zh-cn'

dayjs.extend(customParseFormat)

// Local time, zero-padded: 2023-01-31 08:05:09. `format` only helps to parse a date text.
export function formatDatetime(value, format) {
  return dayjs(value, format).locale('zh-cn').format('YYYY-MM-DD HH:mm:ss')
}

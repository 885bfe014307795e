import { computed, ref, toValue } from 'vue'
import { PAGE_SIZE, pageCount, pageOf } from '../utils/client-list.js'

// One page of a client list: `rows` for the table, `pager` for the ListPager under it,
// whose choice goes to `page`. While the list is too short for the page last chosen, its
// last page is shown instead, and the chosen page again once the list has grown back.
// `list` is a ref or a getter; `shown`, when given, makes the rows of a page's records
// (what the table needs beside the list's own members).
export function usePagedList(list, shown = (records) => records) {
  const page = ref(1)
  const shownPage = computed(() => Math.min(page.value, pageCount(toValue(list).length)))
  const rows = computed(() => shown(pageOf(toValue(list), shownPage.value)))
  const pager = computed(() => ({ total: toValue(list).length, pageSize: PAGE_SIZE, currentPage: shownPage.value }))
  return { page, shownPage, rows, pager }
}

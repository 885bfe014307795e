// One path per glyph, drawn for this application. The first seven use IconBase's default
// 18-unit view box; the status glyphs are drawn on a 24-unit box.
export const glyphs = {
  'info-circle': {
    d: 'M1 9a8 8 0 1 1 16 0a8 8 0 1 1-16 0zM7.85 5.2a1.15 1.15 0 1 0 2.3 0a1.15 1.15 0 1 0-2.3 0zM8 7.6v6.2h2V7.6z',
  },
  // a screen with an arrow entering it
  'link-device': {
    d: 'M1 2h16v11H1zM2.5 3.5v8h13v-8zM4.5 6.5h5V5l3.5 2.5-3.5 2.5V8.5h-5zM7.5 13h3v2h-3zM5 15h8v1.5H5z',
  },
  'client-settings': {
    d: 'M6.81 2.99L7.37 0.96L10.63 0.96L11.19 2.99L11.7 3.2L13.53 2.17L15.83 4.47L14.8 6.3L15.01 6.81L17.04 7.37L17.04 10.63L15.01 11.19L14.8 11.7L15.83 13.53L13.53 15.83L11.7 14.8L11.19 15.01L10.63 17.04L7.37 17.04L6.81 15.01L6.3 14.8L4.47 15.83L2.17 13.53L3.2 11.7L2.99 11.19L0.96 10.63L0.96 7.37L2.99 6.81L3.2 6.3L2.17 4.47L4.47 2.17L6.3 3.2zM6.3 9a2.7 2.7 0 1 0 5.4 0a2.7 2.7 0 1 0-5.4 0z',
  },
  // an arrow entering a bracket
  login: {
    d: 'M10 1.5h5a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2h-5v-2h5v-11h-5zM1 8h7V5l4.5 4L8 13v-3H1z',
  },
  // an arrow leaving a bracket
  logout: {
    d: 'M8 1.5H3a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h5v-2H3v-11h5zM6 8h7V5l4.5 4L13 13v-3H6z',
  },
  // ring and handle are separate outlines; the ring's hole winds the other way (nonzero)
  search: {
    d: 'M1.5 7.5a6 6 0 1 1 12 0a6 6 0 1 1-12 0zM3.5 7.5a4 4 0 1 0 8 0a4 4 0 1 0-8 0zM11.2 12.6l1.4-1.4 4.9 4.9-1.4 1.4z',
    rule: 'nonzero',
  },
  add: {
    d: 'M8 2h2v6h6v2h-6v6H8v-6H2V8h6z',
  },
  success: {
    d: 'M2 12a10 10 0 1 1 20 0a10 10 0 1 1-20 0zM6.5 12.3l3.8 3.8 7.3-7.3-1.4-1.4-5.9 5.9-2.4-2.4z',
    viewBox: '0 0 24 24',
  },
  failure: {
    d: 'M12 2.2L22.8 21H1.2zM11 8.8v6.4h2V8.8zM10.8 17.7a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0z',
    viewBox: '0 0 24 24',
  },
  tips: {
    d: 'M2 12a10 10 0 1 1 20 0a10 10 0 1 1-20 0zM11 6.5v7.5h2V6.5zM10.75 16.9a1.25 1.25 0 1 0 2.5 0a1.25 1.25 0 1 0-2.5 0z',
    viewBox: '0 0 24 24',
  },
}

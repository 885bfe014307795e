// Checks and conversions for values read from replies and records, whose shape is not
// guaranteed.

// A JSON object: not null, not an array.
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

// Absent values (undefined, null) as '', anything else as its text.
export const textOf = (v) => (v === undefined || v === null ? '' : String(v))

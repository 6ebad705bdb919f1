// Text shaped like a UUID (8-4-4-4-12 hexadecimal digits), as item and blob ids are.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i
const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/

/** A UUID in either case. */
export const isUuid = (text: string): boolean => UUID.test(text)

/** A UUID in lower case, the form ids are stored in. */
export const isLowerUuid = (text: string): boolean => LOWER_UUID.test(text)

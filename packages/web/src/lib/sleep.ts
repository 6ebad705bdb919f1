/** Resolves after `ms` milliseconds (for retry pauses, never for waiting on a condition). */
export const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms))

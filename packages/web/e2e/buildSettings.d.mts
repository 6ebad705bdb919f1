export function buildSetting(buildDir: string, name: string): string | undefined
export function deploymentValues(buildDir: string): Map<string, string>

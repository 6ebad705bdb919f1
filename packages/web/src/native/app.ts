// Facts about the running application.
import { fw } from './bridge'

export const getName = (): Promise<string> => fw().app.getName()
export const getVersion = (): Promise<string> => fw().app.getVersion()
export const getIdentifier = (): Promise<string> => fw().app.getIdentifier()
export const getFrameworkVersion = (): Promise<string> => fw().app.getFrameworkVersion()

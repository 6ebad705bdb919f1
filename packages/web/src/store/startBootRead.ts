// The page's first script, ahead of the main bundle: the notes read of the cold open starts now.
import { startBootRead } from './bootRead'

startBootRead()

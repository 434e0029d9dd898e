// Settings compiled in from config/<flavor>.json; the shell reads the same file.
export const appConfig = __APP_CONFIG__;

/// <reference types="svelte" />
/// <reference types="vite/client" />

declare const __APP_CONFIG__: {
  flavor: string;
  productName: string;
  version: string;
  packageName: string;
  description: string;
  applicationIdentifier: string;
  updateManifestUrl: string;
  updatePublicKey: string;
  authApiBase: string;
  accountApiBase: string;
  authorizeUrl: string;
  clientId: string;
  relayUrl: string;
  /** The bridge address of the default project. */
  bridgeUrl: string;
};

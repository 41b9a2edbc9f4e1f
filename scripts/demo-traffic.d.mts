// Types for what the e2e suite imports from demo-traffic.mjs.
export declare const SITE_NAME: string;
export declare const DEVICES: Array<{ name: string; viewport: { width: number; height: number }; weight: number }>;

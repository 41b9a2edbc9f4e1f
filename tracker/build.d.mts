// Types for tracker/build.mjs, used by the end-to-end suites and the benchmark.
export declare const sourcePath: string;
export declare const demoPath: string;
export declare function readSource(): string;
export declare function fillDefaults(source: string, url: string, key: string): string;
export declare function minifyTracker(code: string): Promise<string>;
export declare function buildServed(source?: string): Promise<string>;
export declare function checkPublishSettings(url: string, key: string): void;
export declare function buildPublished(url: string, key: string, source?: string): Promise<string>;
export declare function writeDist(distDir: string): Promise<void>;
export declare function publish(options: { url: string; key: string; out: string }): Promise<void>;

import "../design/heatmap-view.css";
import { useMemo, useRef, useState } from "react";
import type { HeatmapDevice, HeatmapPeriod } from "../backend/eventsRepository";
import type { Site } from "../backend/types";
import { isInsideHost } from "../preview/hostBridge";
import { resolvePreviewUrl } from "../preview/previewAddress";
import { ALL_PAGES } from "../preview/snapshotStore";
import { usePagePreviewController } from "../preview/usePagePreviewController";
import { aggregateCounts } from "./aggregate";
import { HeatmapDock } from "./HeatmapDock";
import { HeatmapInspector } from "./HeatmapInspector";
import { HeatmapOverlayLayer } from "./HeatmapOverlayLayer";
import { LiveOverlaySync } from "./LiveOverlaySync";
import type { HeatmapLayer } from "./painter";
import { PreviewFrame } from "./PreviewFrame";
import { SnapshotFileInput } from "./SnapshotFileInput";
import { useHeatmapData } from "./useHeatmapData";
import { contentSize, dockStatus, previewDeviceWidth, previewPlacement } from "./viewRules";

export interface HeatmapViewProps {
  site: Site | null;
}

export function HeatmapView({ site }: HeatmapViewProps) {
  // The page choice belongs to one site: another site starts again from every page.
  const [choice, setChoice] = useState({ siteId: site?.id ?? null, page: ALL_PAGES });
  const page = choice.siteId === (site?.id ?? null) ? choice.page : ALL_PAGES;
  const [layer, setLayer] = useState<HeatmapLayer>("both");
  const [period, setPeriod] = useState<HeatmapPeriod>("all");
  const [device, setDevice] = useState<HeatmapDevice>("all");
  const [insightsOpen, setInsightsOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const data = useHeatmapData(site, page, period, device);
  const previewUrl = site ? resolvePreviewUrl(site.domain, page) : "";
  const pageLabel = !site ? "" : page === ALL_PAGES ? site.domain : page;
  const preview = usePagePreviewController(previewUrl, site !== null);
  const { mode, metrics } = preview;

  const size = contentSize(mode, data.snapshot, { width: preview.docWidth, height: preview.docHeight });
  const result = useMemo(
    () => aggregateCounts(data.counts, data.pageList, size.width, size.height),
    [data.counts, data.pageList, size.width, size.height],
  );
  // The live page is drawn on only once its real size is known, so the first overlay already fits.
  const liveResult = mode === "live" && !metrics?.ready ? null : result;

  if (!site) {
    return (
      <div className="heatmap-view heatmap-view-empty">
        <p className="muted-copy">Select a site in the sidebar to open the heatmap.</p>
      </div>
    );
  }

  const hasSnapshot = data.snapshot !== null;
  const place = previewPlacement(isInsideHost(), mode, hasSnapshot);
  const status = dockStatus({
    error: data.error,
    loading: data.eventsLoading || data.refreshing || data.snapshotLoading,
    hasActivity: result.snapshot.hasActivity,
    loadedKey: data.loadedKey,
  });

  return (
    <div className="heatmap-view">
      <div className={insightsOpen ? "heatmap-stage heatmap-stage-insights-open" : "heatmap-stage"}>
        <HeatmapDock
          status={status}
          page={page}
          pages={data.pageList}
          onPageChange={(next) => setChoice({ siteId: site.id, page: next })}
          layer={layer}
          onLayerChange={setLayer}
          period={period}
          onPeriodChange={setPeriod}
          device={device}
          onDeviceChange={setDevice}
          hasSnapshot={hasSnapshot}
          uploading={data.uploading}
          fileInputRef={fileInput}
          onRemoveSnapshot={data.removeSnapshot}
          onRefresh={data.refresh}
          insightsOpen={insightsOpen}
          onToggleInsights={() => setInsightsOpen((open) => !open)}
        />
        <section className="heatmap-viewport">
          <PreviewFrame
            previewUrl={previewUrl}
            pageLabel={pageLabel}
            mode={mode}
            blockedMessage={preview.blockedMessage}
            snapshot={data.snapshot}
            contentWidth={size.width}
            contentHeight={size.height}
            uploading={data.uploading}
            deviceWidth={previewDeviceWidth(device)}
            hasActivity={result.snapshot.hasActivity}
            viewportRef={preview.viewportRef}
            scrollRef={preview.scrollRef}
            iframeRef={preview.iframeRef}
            onScroll={preview.handleScroll}
            onUpload={data.upload}
            onRemoveSnapshot={data.removeSnapshot}
          >
            <HeatmapOverlayLayer
              attentionSnapshot={result.attentionSnapshot}
              clickSnapshot={result.clickSnapshot}
              clickHotspots={result.pageInsights.clickHotspots}
              scrollDepthPercent={result.snapshot.summary.scrollDepthPercent}
              layer={layer}
              hasSnapshot={place.onPageSurface}
            />
          </PreviewFrame>
        </section>
        <aside className={insightsOpen ? "heatmap-inspector is-open" : "heatmap-inspector"} aria-hidden={!insightsOpen} inert={!insightsOpen}>
          <HeatmapInspector insights={result.pageInsights} previewMode={mode} hasSnapshot={hasSnapshot} />
        </aside>
        <SnapshotFileInput inputRef={fileInput} onFile={data.upload} label="Replace screenshot file" />
      </div>
      <LiveOverlaySync mode={mode} layer={layer} heatmapResult={liveResult} />
    </div>
  );
}

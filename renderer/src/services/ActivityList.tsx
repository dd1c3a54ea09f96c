// The Activity view: background jobs of this window with their progress, figures and outcome.
import { Ban, CheckCircle2, Download, RotateCcw, XCircle } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import type { Activity, ActivityRegistry } from "../jobs/activityRegistry";
import { activityMetrics, elapsedText } from "./servicesModel";

const active = (job: Activity) => job.state === "running" || job.state === "canceling";

function stateText(job: Activity): string {
  if (job.state === "canceling") return "Canceling…";
  if (job.state === "running") return job.phase || "Running";
  return job.state === "completed" ? "Completed" : job.state === "failed" ? "Failed" : "Canceled";
}

function JobIcon({ job }: { job: Activity }) {
  if (active(job)) return <span className="spinner" aria-hidden />;
  if (job.state === "failed") return <XCircle size={14} aria-hidden />;
  if (job.state === "canceled") return <Ban size={14} aria-hidden />;
  if (job.kind === "restore") return <RotateCcw size={14} aria-hidden />;
  if (job.kind === "model-download") return <Download size={14} aria-hidden />;
  return <CheckCircle2 size={14} aria-hidden />;
}

export function ActivityList({ registry }: { registry: ActivityRegistry }) {
  const jobs = useSyncExternalStore(registry.subscribe, registry.getSnapshot);
  const [now, setNow] = useState(() => Date.now());
  const anyActive = jobs.some(active);
  useEffect(() => {
    if (!anyActive) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyActive]);

  return (
    <div className="background-activity">
      <div className="activity-heading">
        <h3>Activity</h3>
        <button type="button" className="subtle-button" disabled={!jobs.some((job) => !active(job))} onClick={() => registry.clearCompleted()}>
          Clear completed
        </button>
      </div>
      {jobs.length === 0 ? (
        <p className="empty-state">Exports, backups, restores and model downloads appear here. Activity is kept for this window’s session.</p>
      ) : (
        <div role="list" aria-label="Background activity" className="activity-list">
          {jobs.map((job) => {
            const origin = job.origin.sourceName ? `${job.origin.projectName} · ${job.origin.sourceName}` : job.origin.projectName;
            const elapsed = elapsedText((job.finishedAt ?? now) - job.startedAt);
            const metrics = activityMetrics(job.rows, job.bytes);
            return (
              <article key={job.id} role="listitem" className={`activity-job activity-${job.state}`} aria-label={`${job.label} · ${job.state}`}>
                <div className="activity-title">
                  <JobIcon job={job} />
                  <span>{job.label}</span>
                  {active(job) && job.cancelable && (
                    <button type="button" className="subtle-button" aria-label={`Cancel ${job.label}`} title="Cancel operation" disabled={job.state === "canceling"} onClick={() => void registry.cancel(job.id)}>
                      Cancel
                    </button>
                  )}
                  {!active(job) && (
                    <button type="button" className="icon-button" aria-label={`Dismiss ${job.label}`} title="Dismiss activity" onClick={() => registry.dismiss(job.id)}>
                      ×
                    </button>
                  )}
                </div>
                <div className="activity-origin">{origin}</div>
                <div className="activity-state">
                  {stateText(job)} · {elapsed}
                </div>
                {active(job) &&
                  (job.bytes !== undefined && job.total !== undefined ? (
                    <progress max={job.total} value={Math.min(job.bytes, job.total)} />
                  ) : (
                    <progress />
                  ))}
                {metrics && <div className="activity-metrics">{metrics}</div>}
                {job.path && <div className="activity-path">{job.path}</div>}
                {job.detail && <div className="activity-detail">{job.detail}</div>}
                {job.error && (
                  <details>
                    <summary>{job.state === "canceled" ? "Cancellation details" : "Error details"}</summary>
                    <pre>{job.error}</pre>
                  </details>
                )}
              </article>
            );
          })}
        </div>
      )}
    </div>
  );
}

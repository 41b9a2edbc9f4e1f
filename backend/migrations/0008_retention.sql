-- Retention: raw events older than keep_days are deleted by prune_events(); every heatmap,
-- page list and health figure stays as it was, since those come from the totals of 0005.
-- Default: keep every raw event. To keep 90 days:
--   update morel_private.settings set keep_days = 90;
-- Date ranges are counted from raw events, so at least 30 days are kept: the longest range.

create table if not exists morel_private.settings (
  only_row boolean primary key default true constraint settings_one_row check (only_row),
  keep_days integer constraint settings_keep_days_range check (keep_days >= 30)
);
insert into morel_private.settings default values on conflict do nothing;

-- Deletes at most batch_size raw events older than keep_days (oldest first within each site);
-- returns the number deleted.
-- Bounded, so that a scheduled call holds its locks briefly: call it again while it returns
-- batch_size.
create or replace function morel_private.prune_events(batch_size integer default 20000)
returns bigint
language plpgsql set search_path = ''
as $$
declare
  keep integer;
  cutoff timestamptz;
  site uuid;
  deleted bigint := 0;
  n bigint;
begin
  select s.keep_days into keep from morel_private.settings s;
  if keep is null then
    return 0;
  end if;
  cutoff := now() - pg_catalog.make_interval(hours => keep * 24);
  for site in select s.id from public.sites s order by s.id loop
    exit when deleted >= batch_size;
    delete from public.events e
    where e.ctid = any (array(
      select o.ctid from public.events o
      where o.site_id = site and o."timestamp" < cutoff
      order by o."timestamp"
      limit batch_size - deleted));
    get diagnostics n = row_count;
    deleted := deleted + n;
  end loop;
  return deleted;
end
$$;
revoke all on function morel_private.prune_events(integer) from public;

-- Every ten minutes where the project has pg_cron; locally the stack prunes when it starts.
do $$
begin
  if exists (select from pg_catalog.pg_extension where extname = 'pg_cron') then
    perform cron.schedule('morel-prune-events', '*/10 * * * *', 'select morel_private.prune_events()');
  end if;
end
$$;

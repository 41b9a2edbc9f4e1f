-- What the app asks of the events, answered from the totals of 0005 (called as
-- POST /rest/v1/rpc/<name>). Only the app's role may run them: functions are executable by
-- everyone unless revoked, and a hosted project also grants new ones to its API roles.
-- They only read, run as the caller, and name every object with its schema.

-- Grid counts, click order, scroll reach and event count of a site's real events, on one
-- page (or every page when page_url is null), over a date range and a device class. Always
-- one object; a site or page without events gives zeros and empty lists.
--   period: 'all', or '30d' / '7d' / '24h': "timestamp" >= now() - 720 / 168 / 24 hours
--   device: 'all' (every event, also those without a width), 'desktop', 'tablet', 'phone'
-- All time is read from the cell counts (at most 2017 x 4 rows); a date range from the raw
-- events in it, through the (site_id, "timestamp") index, unless every event of the page (or
-- site) lies in the range, which the counts then hold exactly.
create or replace function public.heatmap_counts(site_id uuid, page_url text default null,
                                                 period text default 'all', device text default 'all')
returns json
language plpgsql stable security invoker set search_path = ''
as $$
declare
  wanted_site constant uuid := heatmap_counts.site_id;
  wanted_page constant text := heatmap_counts.page_url;
  range_hours integer;
  since timestamptz;
  device_code smallint;
  page integer;
  first_seen timestamptz;
begin
  if wanted_site is null then
    raise exception using errcode = '22023', message = 'site_id is required';
  end if;
  range_hours := case period when 'all' then 0 when '30d' then 720 when '7d' then 168 when '24h' then 24 end;
  if range_hours is null then
    raise exception using errcode = '22023',
      message = format('invalid period %s: expected all, 30d, 7d or 24h', coalesce(quote_literal(period), 'null'));
  end if;
  device_code := case device when 'all' then -1 when 'phone' then 1 when 'tablet' then 2 when 'desktop' then 3 end;
  if device_code is null then
    raise exception using errcode = '22023',
      message = format('invalid device %s: expected all, desktop, tablet or phone', coalesce(quote_literal(device), 'null'));
  end if;
  since := now() - pg_catalog.make_interval(hours => range_hours);
  -- The page's counts, or the site's for every page; none (-1) for an unknown one.
  select coalesce(max(p.id), -1), min(p.first_at) into page, first_seen
  from morel_private.pages p where p.site_id = wanted_site and p.page_url is not distinct from wanted_page;
  if first_seen >= since then
    range_hours := 0;
  end if;

  return (
    with rows as (
      select c.cell, c.clicks, c.moves, c.hovers, c.scrolls, c.max_depth, c.first_click
      from morel_private.cell_counts c
      where range_hours = 0 and c.page_id = page
        and (device_code < 0 or c.device = device_code)
      union all
      select morel_private.event_cell(e.type, e.x, e.y, e.scroll_depth),
             (e.type = 'click')::int, (e.type = 'move')::int, (e.type = 'hover')::int, (e.type = 'scroll')::int,
             e.scroll_depth,
             case when e.type = 'click'
               then array[(extract(epoch from e."timestamp") * 1000000)::bigint, e.id] end
      from public.events e
      where range_hours > 0 and e.site_id = wanted_site and e."timestamp" >= since and e.source = 'real'
        and (wanted_page is null or e.page_url = wanted_page)
        and (device_code < 0 or morel_private.device_class(e.viewport_width) = device_code)
    ),
    cells as (
      select r.cell, sum(r.clicks) as clicks, sum(r.moves) as moves, sum(r.hovers) as hovers,
             sum(r.scrolls) as scrolls, max(r.max_depth) as max_depth, min(r.first_click) as first_click
      from rows r
      group by r.cell
    )
    select json_build_object(
      'events', coalesce(sum(s.clicks + s.moves + s.hovers + s.scrolls), 0),
      'max_scroll_depth', greatest(max(s.max_depth), 0),
      'cells', coalesce(json_agg(json_build_array(s.cell, s.clicks, s.moves, s.hovers, s.scrolls) order by s.cell)
                          filter (where s.cell >= 0), '[]'),
      'click_order', coalesce(json_agg(s.cell order by s.first_click)
                                filter (where s.cell >= 0 and s.first_click is not null), '[]'))
    from cells s
  );
end
$$;

-- Every page address of the site's real events, in no particular order.
create or replace function public.heatmap_pages(site_id uuid)
returns json
language sql stable security invoker set search_path = ''
as $$
  select coalesce(json_agg(p.page_url), '[]') from morel_private.pages p
  where p.site_id = $1 and p.page_url is not null
$$;

-- A site's health figures from its totals row (null when it has none): everything ever
-- received, pruned raw events included.
create or replace function morel_private.health(t morel_private.site_totals)
returns jsonb
language sql stable
as $$
  select pg_catalog.jsonb_build_object(
    'total_events', coalesce(t.real_events, 0),
    'test_event_count', coalesce(t.test_events, 0),
    'click_count', coalesce(t.real_clicks, 0),
    'interaction_count', coalesce(t.real_interactions, 0),
    'last_event_at', t.last_real_at)
$$;
revoke all on function morel_private.health(morel_private.site_totals) from public;
grant execute on function morel_private.health(morel_private.site_totals) to morel_app;

create or replace function public.site_health(site_id uuid)
returns json
language sql stable security invoker set search_path = ''
as $$
  select morel_private.health(t)::json
  from (select $1 as id) s
  left join morel_private.site_totals t on t.site_id = s.id
$$;

-- The health figures of every site the caller can see, each with its site_id.
create or replace function public.sites_status()
returns json
language sql stable security invoker set search_path = ''
as $$
  select coalesce(json_agg((pg_catalog.jsonb_build_object('site_id', s.id) || morel_private.health(t)) order by s.id), '[]')
  from public.sites s
  left join morel_private.site_totals t on t.site_id = s.id
$$;

revoke all on function public.heatmap_counts(uuid, text, text, text), public.heatmap_pages(uuid),
  public.site_health(uuid), public.sites_status() from public, anon, authenticated;
grant execute on function public.heatmap_counts(uuid, text, text, text), public.heatmap_pages(uuid),
  public.site_health(uuid), public.sites_status() to morel_app;

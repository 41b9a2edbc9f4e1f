-- Running totals of the events table, kept by triggers, so that the heatmap, the page list and
-- the health figures are read from a few thousand rows however many events there are.
-- They live in a schema of their own that the REST layer does not expose: the app reaches
-- them only through the functions of 0007.
--
-- What the totals hold is everything ever received: pruning raw events (0008) leaves them as
-- they are. Deleting a site removes its totals; truncating the events table empties them.

create schema if not exists morel_private;
revoke all on schema morel_private from public;
grant usage on schema morel_private to morel_app;

-- Per site, for the health figures: counts by source and type and the newest real event.
create table if not exists morel_private.site_totals (
  site_id uuid primary key,
  real_events bigint not null,
  test_events bigint not null,
  real_clicks bigint not null,
  -- real clicks, moves and hovers
  real_interactions bigint not null,
  last_real_at timestamptz
) with (fillfactor = 50);

-- Every page address of a site's real events, and one row with a null address for the site
-- as a whole; the id keys the cell counts. first_at is the oldest real event's "timestamp":
-- a date range that starts before it holds everything, so it is read from the cell counts.
create table if not exists morel_private.pages (
  id integer generated always as identity primary key,
  site_id uuid not null,
  page_url text,
  first_at timestamptz not null,
  unique nulls not distinct (site_id, page_url)
);

-- Real events of all time counted per page (or the whole site: its pages row without an
-- address), grid cell (-1: events without a cell) and device class: at most 2017 x 4 rows per
-- page, however many events. Date ranges are counted from the raw events instead (see 0007).
create table if not exists morel_private.cell_counts (
  page_id integer not null,
  device smallint not null,
  cell smallint not null,
  clicks bigint not null,
  moves bigint not null,
  hovers bigint not null,
  scrolls bigint not null,
  max_depth double precision,
  -- {epoch microseconds, id} of the row's first click: arrays compare element by element,
  -- so min() gives the smallest ("timestamp", id).
  first_click bigint[],
  primary key (page_id, cell, device)
) with (fillfactor = 80);

grant select on morel_private.site_totals, morel_private.pages, morel_private.cell_counts to morel_app;

-- Device class of a viewport width: 1 phone (< 768), 2 tablet (768-1023), 3 desktop; 0 when
-- the width is unknown (rows from tracker copies that did not send it).
create or replace function morel_private.device_class(viewport_width smallint) returns smallint
language sql immutable parallel safe
as $$
  select (case when $1 is null then 0 when $1 < 768 then 1 when $1 < 1024 then 2 else 3 end)::smallint
$$;

-- The grid cell (36 columns x 56 rows, row * 36 + column) an event is drawn in, exactly as the
-- interface computes it in double precision; -1 for a pointer event without a position.
-- Coordinates are clamped to [-1, 2] before scaling, which changes no cell (anything outside
-- 0..1 lands on the edge anyway) and keeps huge values from overflowing.
create or replace function morel_private.event_cell(type text, x double precision, y double precision,
                                                    scroll_depth double precision) returns smallint
language sql immutable parallel safe
as $$
  select (case
    when $1 = 'scroll' then
      least(greatest(floor(least(greatest(coalesce($4, 0) / 100, -1), 0.98::float8) * 56), 0), 55) * 36
        + floor(0.88::float8 * 36)
    when $2 is null or $3 is null then -1
    else
      least(greatest(floor(least(greatest($3, -1), 2) * 56), 0), 55) * 36
        + least(greatest(floor(least(greatest($2, -1), 2) * 36), 0), 35)
  end)::smallint
$$;

revoke all on all functions in schema morel_private from public;
grant execute on function morel_private.device_class(smallint),
  morel_private.event_cell(text, double precision, double precision, double precision) to morel_app;

-- Adds one insert statement's events to the totals. Rows are upserted in a fixed order (site
-- totals by site, then pages, then cells by key), so concurrent inserts wait for each other
-- instead of deadlocking; the site row, taken first, serialises the inserts of one site.
-- It runs as the owner: the roles that insert events may not write the totals themselves.
create or replace function morel_private.count_inserted_events() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into morel_private.site_totals as t
    (site_id, real_events, test_events, real_clicks, real_interactions, last_real_at)
  select n.site_id,
         count(*) filter (where n.source = 'real'),
         count(*) filter (where n.source = 'test'),
         count(*) filter (where n.source = 'real' and n.type = 'click'),
         count(*) filter (where n.source = 'real' and n.type in ('click', 'move', 'hover')),
         max(n."timestamp") filter (where n.source = 'real')
  from new_events n
  group by n.site_id
  order by n.site_id
  on conflict (site_id) do update set
    real_events = t.real_events + excluded.real_events,
    test_events = t.test_events + excluded.test_events,
    real_clicks = t.real_clicks + excluded.real_clicks,
    real_interactions = t.real_interactions + excluded.real_interactions,
    last_real_at = greatest(t.last_real_at, excluded.last_real_at);

  -- Known pages move first_at back if an older event arrives; new ones are inserted, only
  -- those (a conflicting insert would still use up an identity value).
  with seen as (
    select n.site_id, k.page_url, min(n."timestamp") as first_at
    from new_events n cross join lateral (values (n.page_url), (null)) k (page_url)
    where n.source = 'real'
    group by n.site_id, k.page_url
  ), known as (
    update morel_private.pages p set first_at = s.first_at
    from seen s
    where p.site_id = s.site_id and p.page_url is not distinct from s.page_url and s.first_at < p.first_at
  )
  insert into morel_private.pages as p (site_id, page_url, first_at)
  select s.site_id, s.page_url, s.first_at from seen s
  where not exists (select from morel_private.pages o
                    where o.site_id = s.site_id and o.page_url is not distinct from s.page_url)
  order by 1, 2
  on conflict (site_id, page_url) do update set first_at = least(p.first_at, excluded.first_at);

  insert into morel_private.cell_counts as c
    (page_id, cell, device, clicks, moves, hovers, scrolls, max_depth, first_click)
  select k.page_id, e.cell, e.device,
         count(*) filter (where e.type = 'click'),
         count(*) filter (where e.type = 'move'),
         count(*) filter (where e.type = 'hover'),
         count(*) filter (where e.type = 'scroll'),
         max(e.scroll_depth),
         min(e.click_key)
  from (
    select p.id as page_id, s.id as site_page_id, n.type, n.scroll_depth,
           morel_private.device_class(n.viewport_width) as device,
           morel_private.event_cell(n.type, n.x, n.y, n.scroll_depth) as cell,
           case when n.type = 'click'
             then array[(extract(epoch from n."timestamp") * 1000000)::bigint, n.id] end as click_key
    from new_events n
    join morel_private.pages p on p.site_id = n.site_id and p.page_url = n.page_url
    join morel_private.pages s on s.site_id = n.site_id and s.page_url is null
    where n.source = 'real'
  ) e
  cross join lateral (values (e.page_id), (e.site_page_id)) k (page_id)
  group by k.page_id, e.cell, e.device
  order by k.page_id, e.cell, e.device
  on conflict (page_id, cell, device) do update set
    clicks = c.clicks + excluded.clicks,
    moves = c.moves + excluded.moves,
    hovers = c.hovers + excluded.hovers,
    scrolls = c.scrolls + excluded.scrolls,
    max_depth = greatest(c.max_depth, excluded.max_depth),
    first_click = least(c.first_click, excluded.first_click);
  return null;
end
$$;

-- A deleted site takes its totals with it (its events go by the foreign key's cascade).
-- A trigger rather than foreign keys: the totals must not stop `truncate events, sites`.
create or replace function morel_private.forget_deleted_sites() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  delete from morel_private.cell_counts c using morel_private.pages p, deleted_sites d
  where c.page_id = p.id and p.site_id = d.id;
  delete from morel_private.pages p using deleted_sites d where p.site_id = d.id;
  delete from morel_private.site_totals t using deleted_sites d where t.site_id = d.id;
  return null;
end
$$;

-- Truncating the events table starts over from nothing.
create or replace function morel_private.forget_all_events() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  truncate morel_private.cell_counts, morel_private.pages, morel_private.site_totals;
  return null;
end
$$;

revoke all on function morel_private.count_inserted_events(), morel_private.forget_deleted_sites(),
  morel_private.forget_all_events() from public;

create or replace trigger sites_forget_totals
  after delete on public.sites referencing old table as deleted_sites
  for each statement execute function morel_private.forget_deleted_sites();

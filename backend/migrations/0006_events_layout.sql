-- The events table rebuilt for size, with the visitor's viewport width, and counted into the
-- totals of 0005 from here on (rows already there are counted as they are copied over).
--
-- Columns are ordered widest alignment first, so a row has no padding: 8-byte values, the
-- site id, the 2-byte width, then the texts. A column can only be added at the end, which
-- would cost every row 8 more bytes; a table built once in this order costs nothing.
--
-- The aggregates now come from the totals, so the table keeps a single index,
-- (site_id, "timestamp"): the Events view's newest rows of a site, the raw edge of a date
-- range, pruning per site and the cascade of a site's deletion. No other read needs one, so
-- `id` (still filled in by the database, in insert order) is no longer indexed; equal
-- (site_id, "timestamp") pairs, as in a tracker batch, are stored once in the index.

do $$
begin
  if to_regclass('public.events') is not null and not exists (
    select from pg_catalog.pg_attribute
    where attrelid = 'public.events'::regclass and attname = 'viewport_width' and not attisdropped
  ) then
    alter table public.events rename to events_before_layout;
    alter sequence public.events_id_seq rename to events_before_layout_id_seq;
  end if;
end
$$;

create table if not exists public.events (
  id bigint generated always as identity,
  "timestamp" timestamptz not null default now(),
  x double precision constraint events_x_finite
    check (x is null or x not in ('NaN', 'Infinity', '-Infinity')),
  y double precision constraint events_y_finite
    check (y is null or y not in ('NaN', 'Infinity', '-Infinity')),
  scroll_depth double precision constraint events_scroll_depth_finite
    check (scroll_depth is null or scroll_depth not in ('NaN', 'Infinity', '-Infinity')),
  -- The Sites view promises that deleting a site removes its events.
  site_id uuid not null constraint events_site_id_fkey references public.sites (id) on delete cascade,
  -- The window's inner width in CSS pixels when the event was recorded; null from tracker
  -- copies that predate it.
  viewport_width smallint constraint events_viewport_width_range
    check (viewport_width is null or viewport_width between 1 and 32767),
  type text not null constraint events_type_check
    check (type in ('click', 'move', 'hover', 'scroll')),
  source text not null constraint events_source_check
    check (source in ('real', 'test')),
  -- Counted in bytes so that every page address fits a b-tree index entry.
  page_url text not null constraint events_page_url_length
    check (octet_length(page_url) <= 2048)
);

create or replace trigger events_count_inserts
  after insert on public.events referencing new table as new_events
  for each statement execute function morel_private.count_inserted_events();

create or replace trigger events_forget_totals
  after truncate on public.events
  for each statement execute function morel_private.forget_all_events();

-- The old rows, copied once and counted by the trigger above; the identity goes on from
-- where the old one stood.
do $$
begin
  if to_regclass('public.events_before_layout') is not null then
    insert into public.events (id, "timestamp", x, y, scroll_depth, site_id, type, source, page_url)
      overriding system value
    select id, "timestamp", x, y, scroll_depth, site_id, type, source, page_url
    from public.events_before_layout
    order by id;
    perform pg_catalog.setval(pg_catalog.pg_get_serial_sequence('public.events', 'id'), s.last_value, s.is_called)
    from public.events_before_layout_id_seq s;
    drop table public.events_before_layout;
  end if;
end
$$;

create index if not exists events_site_timestamp_idx on public.events (site_id, "timestamp");

-- Access, as before, now with the width. id and timestamp are the database's to fill in.
alter table public.events enable row level security;
revoke all on table public.events from public, anon, authenticated, morel_app;
grant insert (site_id, source, type, x, y, scroll_depth, page_url, viewport_width) on table public.events
  to anon, morel_app;
grant select on table public.events to morel_app;

drop policy if exists events_anon_insert_real on public.events;
drop policy if exists events_app_select on public.events;
drop policy if exists events_app_insert_test on public.events;
create policy events_anon_insert_real on public.events for insert to anon
  with check (source = 'real');
create policy events_app_select on public.events for select to morel_app using (true);
create policy events_app_insert_test on public.events for insert to morel_app
  with check (source = 'test');

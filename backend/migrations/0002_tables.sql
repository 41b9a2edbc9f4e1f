create table if not exists public.sites (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  domain text not null,
  created_at timestamptz not null default now()
);

create table if not exists public.events (
  id bigint generated always as identity primary key,
  -- The Sites view promises that deleting a site removes its events.
  site_id uuid not null references public.sites (id) on delete cascade,
  type text not null constraint events_type_check
    check (type in ('click', 'move', 'hover', 'scroll')),
  source text not null constraint events_source_check
    check (source in ('real', 'test')),
  x double precision constraint events_x_finite
    check (x is null or x not in ('NaN', 'Infinity', '-Infinity')),
  y double precision constraint events_y_finite
    check (y is null or y not in ('NaN', 'Infinity', '-Infinity')),
  scroll_depth double precision constraint events_scroll_depth_finite
    check (scroll_depth is null or scroll_depth not in ('NaN', 'Infinity', '-Infinity')),
  -- Counted in bytes so that every page address fits a b-tree index entry.
  page_url text not null constraint events_page_url_length
    check (octet_length(page_url) <= 2048),
  "timestamp" timestamptz not null default now()
);

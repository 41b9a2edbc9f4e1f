-- Roles the REST layer switches to per request. On a hosted Supabase project anon,
-- authenticated and authenticator exist already; locally they are created here.
-- authenticator only logs in and switches role; it must never hold rights of its own.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator nologin noinherit;
  end if;
  -- The owner's app key carries this role: the rights the desktop app needs and no more.
  if not exists (select 1 from pg_roles where rolname = 'morel_app') then
    create role morel_app nologin noinherit;
  end if;
end
$$;

grant anon to authenticator;
grant morel_app to authenticator;
